#pragma once

// Finding the processes that carry an environment entry, through /proc.

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// Live processes (not zombies) other than this one whose initial environment holds exactly
// `entry` ("NAME=value").
std::vector<pid_t> processes_with_environment_entry(std::string_view entry);

// True while the process exists and is not a zombie.
bool process_alive(pid_t pid);

// The command line with its arguments joined by spaces; empty once the process is gone.
std::string process_command_line(pid_t pid);

// True while the process's initial environment holds exactly `entry`.
bool process_carries_entry(pid_t pid, std::string_view entry);

// Sends the signal only while the process carries `entry`: the system hands the id of a process
// that has ended to new ones, so a recorded id may name somebody else's process by now. True when
// it was sent.
bool signal_process_carrying(pid_t pid, std::string_view entry, int signal);

}  // namespace test_support

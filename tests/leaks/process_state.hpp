#pragma once

// What a process holds, read from /proc: its open descriptors and its children's states.

#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

namespace leaks {

// Each open descriptor of the process as "N -> what it refers to". For the calling process the
// descriptor of the listing itself is left out.
std::set<std::string> open_descriptors(pid_t pid);

struct ChildState {
  pid_t pid;
  char state;  // as in /proc/PID/stat: 'R', 'S', 'Z', ...
};
std::vector<ChildState> children_of(pid_t pid);
// The process ids of the children that have ended and were never reaped.
std::vector<pid_t> zombie_children(pid_t pid);

}  // namespace leaks

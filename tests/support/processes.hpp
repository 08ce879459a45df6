#pragma once

// Processes a test caused, seen through /proc, and ended by their id (process_scan.hpp finds
// them by an environment entry).

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// The state letter of a process ('R', 'S', 'Z', ...), nothing once it is gone.
std::optional<char> process_state(std::int64_t pid);
// Not there at all (reaped, not a zombie).
bool process_is_gone(std::int64_t pid);
// SIGTERM, then a wait until it is gone; when it stays, SIGKILL and a failure that says so.
testing::AssertionResult stop_process(std::int64_t pid);

// The environment of a process, "NAME=value" each; empty once it has ended.
std::vector<std::string> environment_of(std::int64_t pid);

// The entries of this process's environment that every process of a test must carry (the run
// marker and the process guard), for a child's environment built by hand.
std::vector<std::string> passed_on_environment();

}  // namespace test_support

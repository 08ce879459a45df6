#include "tests/support/processes.hpp"

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "tests/support/files.hpp"
#include "tests/support/process_guard.hpp"
#include "tests/support/wait.hpp"

namespace test_support {

std::optional<char> process_state(std::int64_t pid) {
  const std::string text = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto end_of_name = text.rfind(')');
  if (end_of_name == std::string::npos || end_of_name + 2 >= text.size()) return std::nullopt;
  return text[end_of_name + 2];
}

bool process_is_gone(std::int64_t pid) {
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

testing::AssertionResult stop_process(std::int64_t pid) {
  if (pid <= 0) return testing::AssertionFailure() << "no process id: " << pid;
  ::kill(static_cast<pid_t>(pid), SIGTERM);
  auto gone = wait_until(
      "process " + std::to_string(pid) + " to end after SIGTERM",
      [pid] { return process_is_gone(pid); },
      [pid] {
        const auto state = process_state(pid);
        return state ? std::string("state ") + *state : std::string("gone");
      },
      std::chrono::seconds(30));
  if (!gone) ::kill(static_cast<pid_t>(pid), SIGKILL);
  return gone;
}

std::vector<std::string> environment_of(std::int64_t pid) {
  const std::string text = read_file("/proc/" + std::to_string(pid) + "/environ");
  std::vector<std::string> entries;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\0', at), text.size());
    entries.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return entries;
}

std::vector<std::string> passed_on_environment() {
  std::vector<std::string> entries;
  for (const char* name : {"BELVORIN_TEST_RUN", process_guard_variable}) {
    if (const char* value = ::getenv(name)) entries.push_back(std::string(name) + "=" + value);
  }
  return entries;
}

}  // namespace test_support

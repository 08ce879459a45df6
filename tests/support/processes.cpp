#include "tests/support/processes.hpp"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>

#include "tests/support/files.hpp"
#include "tests/support/wait.hpp"

namespace test_support {

std::optional<char> process_state(std::int64_t pid) {
  const std::string text = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto end_of_name = text.rfind(')');
  if (end_of_name == std::string::npos || end_of_name + 2 >= text.size()) return std::nullopt;
  return text[end_of_name + 2];
}

bool process_is_running(std::int64_t pid) {
  const auto state = process_state(pid);
  return state && *state != 'Z';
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

std::vector<std::int64_t> processes_with(const std::string& entry) {
  std::vector<std::int64_t> found;
  std::error_code ignored;
  for (const auto& process : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string name = process.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::int64_t pid = std::stoll(name);
    const std::vector<std::string> environment = environment_of(pid);
    if (std::find(environment.begin(), environment.end(), entry) != environment.end()) {
      found.push_back(pid);
    }
  }
  return found;
}

}  // namespace test_support

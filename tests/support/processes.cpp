#include "tests/support/processes.hpp"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "tests/support/files.hpp"
#include "tests/support/process_guard.hpp"
#include "tests/support/process_scan.hpp"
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

namespace {

// A process of this test, held by a descriptor of its own: the system hands the id of a process
// that has ended to new ones, so a recorded id may name somebody else's process by now. Ours is
// one that carries this test's guard entry, which every process a test causes inherits.
class OwnProcess {
 public:
  explicit OwnProcess(std::int64_t pid)
      : descriptor_(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0))) {
    const char* guard = ::getenv(process_guard_variable);
    const std::string entry = std::string(process_guard_variable) + "=" + (guard ? guard : "");
    ours_ = descriptor_ >= 0 &&
            (guard == nullptr || process_carries_entry(static_cast<pid_t>(pid), entry));
  }
  ~OwnProcess() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  OwnProcess(const OwnProcess&) = delete;
  OwnProcess& operator=(const OwnProcess&) = delete;

  bool ours() const { return ours_; }
  void signal(int number) const {
    ::syscall(SYS_pidfd_send_signal, descriptor_, number, nullptr, 0);
  }
  // It has ended (a zombie not yet reaped counts as ended).
  bool ended() const {
    pollfd ended{descriptor_, POLLIN, 0};
    return ::poll(&ended, 1, 0) > 0;
  }

 private:
  int descriptor_;
  bool ours_ = false;
};

}  // namespace

testing::AssertionResult stop_process(std::int64_t pid) {
  if (pid <= 0) return testing::AssertionFailure() << "no process id: " << pid;
  const OwnProcess process(pid);
  if (!process.ours()) return testing::AssertionSuccess();  // gone, or another's by now
  process.signal(SIGTERM);
  auto gone = wait_until(
      "process " + std::to_string(pid) + " to end after SIGTERM",
      [&process] { return process.ended(); },
      [pid] {
        const auto state = process_state(pid);
        return state ? std::string("state ") + *state : std::string("gone");
      },
      std::chrono::seconds(30));
  if (!gone) process.signal(SIGKILL);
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

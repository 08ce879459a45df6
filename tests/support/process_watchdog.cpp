// The watchdog of one guarded test process (process_guard.hpp): arguments are the guard's id and
// the test's pid; standard input is the guard pipe, standard output the ready pipe (one byte once
// the watchdog runs, then it is let go). Once the pipe
// reaches end of file and the test has ended, every process carrying the guard is ended by pid.
// With BELVORIN_TEST_GUARD_LOG set, what was ended is appended to that file.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "process_guard.hpp"
#include "process_scan.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::process_alive;

constexpr auto grace = 3s;
constexpr auto step = 20ms;
constexpr int rounds = 5;  // ended processes may have started others meanwhile

void wait_for_end_of_file() {
  char buffer[64];
  while (true) {
    ssize_t got = read(0, buffer, sizeof buffer);
    if (got == 0 || (got < 0 && errno != EINTR)) return;
  }
}

void log_ended(const std::string& id, pid_t pid, int signal) {
  const char* path = std::getenv("BELVORIN_TEST_GUARD_LOG");
  if (path == nullptr || *path == '\0') return;
  if (FILE* log = std::fopen(path, "a")) {
    std::fprintf(log, "guard %s: sent %s to %d: %s\n", id.c_str(), strsignal(signal), pid,
                 test_support::process_command_line(pid).c_str());
    std::fclose(log);
  }
}

bool all_ended(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids) {
    if (process_alive(pid)) return false;
  }
  return true;
}

void end_processes(const std::string& id, const std::string& entry) {
  for (int round = 0; round < rounds; ++round) {
    auto pids = test_support::processes_with_environment_entry(entry);
    if (pids.empty()) return;
    for (pid_t pid : pids) {
      if (test_support::signal_process_carrying(pid, entry, SIGTERM)) log_ended(id, pid, SIGTERM);
    }
    auto deadline = std::chrono::steady_clock::now() + grace;
    while (!all_ended(pids) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(step);
    }
    for (pid_t pid : test_support::processes_with_environment_entry(entry)) {
      if (test_support::signal_process_carrying(pid, entry, SIGKILL)) log_ended(id, pid, SIGKILL);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::string id = argv[1];
  pid_t test = static_cast<pid_t>(std::atol(argv[2]));
  std::string entry = std::string(test_support::process_guard_variable) + "=" + id;
  signal(SIGHUP, SIG_IGN);
  signal(SIGINT, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  if (write(1, "r", 1) != 1) return 2;
  int null = open("/dev/null", O_WRONLY);
  if (null < 0 || dup2(null, 1) != 1) return 2;
  close(null);
  wait_for_end_of_file();
  // A test that closed the write end by mistake is still running: it is not ended here. (Its
  // own environment cannot tell: the guard's entry was set after it started.)
  while (process_alive(test)) std::this_thread::sleep_for(100ms);
  end_processes(id, entry);
  return 0;
}

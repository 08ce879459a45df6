#include "process_guard.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace test_support {
namespace {

int guard_write_end = -1;

std::string new_guard_id() {
  unsigned char random[8] = {};
  if (getrandom(random, sizeof random, 0) != sizeof random) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::memcpy(random, &now.tv_nsec, sizeof now.tv_nsec);
  }
  char hex[2 * sizeof random + 1];
  for (size_t i = 0; i < sizeof random; ++i) std::snprintf(hex + 2 * i, 3, "%02x", random[i]);
  return std::to_string(getpid()) + "-" + hex;
}

[[noreturn]] void give_up(const std::string& why) {
  std::fprintf(stderr, "process guard: %s\n", why.c_str());
  std::exit(2);
}

// Moves a descriptor to `target` and keeps it open across exec.
bool place(int fd, int target) {
  if (fd == target) return fcntl(fd, F_SETFD, 0) == 0;
  return dup2(fd, target) == target;
}

// In the grandchild: the watchdog gets the guard pipe as its standard input and the ready pipe as
// its standard output, nothing else of the test (no sockets, no CTest output pipes). The ends go
// above the low descriptors first so that no placement overwrites another.
[[noreturn]] void exec_watchdog(int guard_read_end, int ready_write_end, char* const argv[]) {
  int guard = fcntl(guard_read_end, F_DUPFD_CLOEXEC, 10);
  int ready = fcntl(ready_write_end, F_DUPFD_CLOEXEC, 10);
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (guard < 0 || ready < 0 || null < 0 || !place(guard, 0) || !place(ready, 1) ||
      !place(null, 2)) {
    _exit(127);
  }
  if (close_range(3, ~0U, 0) != 0) {
    for (int fd = 3; fd < 65536; ++fd) close(fd);
  }
  if (chdir("/") != 0) _exit(127);
  execv(argv[0], argv);
  _exit(127);
}

// Double fork: the watchdog is no child of the test (which may count or reap its children), and
// setsid puts it in a session of its own, away from CTest's kill of the test.
void spawn_watchdog(int guard_read_end, int ready_write_end, char* const argv[]) {
  pid_t middle = fork();
  if (middle < 0) give_up(std::string("fork: ") + std::strerror(errno));
  if (middle == 0) {
    setsid();
    pid_t watchdog = fork();
    if (watchdog == 0) exec_watchdog(guard_read_end, ready_write_end, argv);
    _exit(watchdog < 0 ? 1 : 0);
  }
  int status = 0;
  while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
}

// The watchdog writes one byte once it runs; end of file first means it did not start.
void await_watchdog(int ready_read_end) {
  pollfd ready{ready_read_end, POLLIN, 0};
  char byte = 0;
  int polled = poll(&ready, 1, 30000);
  if (polled <= 0 || read(ready_read_end, &byte, 1) != 1) {
    give_up(std::string("the watchdog ") + BELVORIN_PROCESS_WATCHDOG +
            (polled == 0 ? " did not report within 30 s" : " did not start"));
  }
}

std::string start_guard() {
  std::string id = new_guard_id();
  std::string test_pid = std::to_string(getpid());
  if (setenv(process_guard_variable, id.c_str(), 1) != 0) give_up("setenv failed");
  int guard[2], ready[2];
  if (pipe2(guard, O_CLOEXEC) != 0 || pipe2(ready, O_CLOEXEC) != 0) {
    give_up(std::string("pipe: ") + std::strerror(errno));
  }
  std::string program = BELVORIN_PROCESS_WATCHDOG;
  char* argv[] = {program.data(), id.data(), test_pid.data(), nullptr};
  spawn_watchdog(guard[0], ready[1], argv);
  close(guard[0]);
  close(ready[1]);
  await_watchdog(ready[0]);
  close(ready[0]);
  guard_write_end = guard[1];
  // A child forked without exec would hold the write end and delay the watchdog past our end.
  pthread_atfork(nullptr, nullptr, [] {
    if (guard_write_end >= 0) close(guard_write_end);
    guard_write_end = -1;
  });
  return id;
}

}  // namespace

const std::string& install_process_guard() {
  static const std::string id = start_guard();
  return id;
}

}  // namespace test_support

/*
 * Runs xprop in a child process to read the display's root-window _NET_SUPPORTING_WM_CHECK
 * property. The child's standard output goes into a pipe and its standard error to /dev/null. The
 * pipe is polled with whatever time is left, and the child is killed and reaped whether or not it
 * finished. A display that never answers therefore cannot outlast `limit`. If spawning fails, the
 * empty text reads as no window manager.
 */
#include "window_manager_probe.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace framework_tests {
namespace {

using Clock = std::chrono::steady_clock;

// The child's standard output up to its end or the deadline; the child is ended either way.
std::string output_within(std::vector<std::string> arguments, Clock::time_point deadline) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  bool started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  while (started && Clock::now() < deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd wait{out[0], POLLIN, 0};
    // Rounding down can leave 0 ms; the extra millisecond keeps poll from spinning. A poll
    // time-out or interruption loops back to the deadline check.
    if (poll(&wait, 1, static_cast<int>(left.count()) + 1) <= 0) continue;
    char buffer[256];
    ssize_t got = read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  close(out[0]);
  if (started) {
    // Killed even after a clean end of stream; waitpid then reaps it so no zombie is left.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return text;
}

}  // namespace

bool window_manager_running(const std::string& display, std::chrono::milliseconds limit) {
  auto text = output_within({"xprop", "-display", display, "-root", "_NET_SUPPORTING_WM_CHECK"},
                            Clock::now() + limit);
  return text.find("window id") != std::string::npos;
}

}  // namespace framework_tests

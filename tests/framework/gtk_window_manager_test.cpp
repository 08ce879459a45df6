// Under a real window manager (openbox on a private Xvfb display of its own) the hidden,
// maximized main window, once shown and focused, fills the screen and has the focus.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "gtk_test_support.hpp"
#include "window_manager_probe.hpp"

extern char** environ;

namespace framework_tests {
namespace {

constexpr int screen_width = 1600;
constexpr int screen_height = 1000;

pid_t spawn(std::vector<std::string> arguments, const posix_spawn_file_actions_t* actions) {
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// Starts Xvfb on a free display and gives its number once it accepts clients.
pid_t start_display(std::string& display) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = spawn({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0",
                     std::to_string(screen_width) + "x" + std::to_string(screen_height) + "x24"},
                    &actions);
  posix_spawn_file_actions_destroy(&actions);
  close(ready[1]);
  std::string number;
  pollfd wait{ready[0], POLLIN, 0};
  char c;
  while (poll(&wait, 1, 30000) > 0 && read(ready[0], &c, 1) == 1 && c != '\n') number += c;
  close(ready[0]);
  display = ":" + number;
  return number.empty() ? (stop(pid), -1) : pid;
}

std::string manager_log() {
  return std::string(g_getenv("BELVORIN_TEST_ROOT")) + "/openbox.log";
}

bool wait_for_window_manager(const std::string& display, std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!window_manager_running(display)) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling, with a limit
  }
  return true;
}

// Starts openbox and waits until it has taken the display; one that never announces itself is
// replaced, up to three times.
pid_t start_window_manager(const std::string& display) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, manager_log().c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = spawn({"env", "DISPLAY=" + display, "openbox", "--sm-disable"}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    if (wait_for_window_manager(display, std::chrono::seconds(10))) return pid;
    stop(pid);
  }
  return -1;
}

TEST(GtkWindowManager, TheShownMainWindowIsMaximizedAndFocused) {
  std::string display;
  pid_t server = start_display(display);
  ASSERT_GT(server, 0) << "Xvfb did not start";
  pid_t manager = start_window_manager(display);
  if (manager <= 0) {
    stop(server);
    std::string log;
    if (gchar* text = nullptr;
        g_file_get_contents(manager_log().c_str(), &text, nullptr, nullptr)) {
      log = text;
      g_free(text);
    }
    FAIL() << "openbox did not take the display:\n" << log;
  }
  g_setenv("DISPLAY", display.c_str(), TRUE);

  framework::WindowSettings main = main_entry();
  framework::ApplicationContext context;
  context.windows = {main};

  std::optional<framework::gtk::WindowFacts> shown;
  int status = run_gtk_application(std::move(context), [&](framework::Application& app) {
    auto window = *app.find_window_by_label("main");
    EXPECT_TRUE(framework::show_window(window));
    EXPECT_TRUE(framework::focus_window(window));
    // Waits until the window manager has mapped, maximized and focused the window.
    every_50_ms_until([&, window] {
      auto facts = framework::gtk::window_facts(window);
      if (!facts || !facts->maximized || !facts->focused || facts->width != screen_width) {
        return false;
      }
      shown = *facts;
      EXPECT_TRUE(framework::gtk::close_window(window));
      return true;
    });
    return platform::Status();
  });
  stop(manager);
  stop(server);
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->visible);
  EXPECT_EQ(shown->width, screen_width);
  EXPECT_GT(shown->height, 960);
}

}  // namespace
}  // namespace framework_tests

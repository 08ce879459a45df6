// Under a real window manager (openbox on a private Xvfb display of its own) the hidden,
// maximized main window, once shown and focused, fills the screen and has the focus. The display
// and the window manager are ended on every path, and by the process guard (gtk_test_main.cpp)
// when the test itself is killed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <thread>

#include "gtk_test_support.hpp"
#include "window_manager_probe.hpp"

extern char** environ;

namespace framework_tests {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int screen_width = 1600;
constexpr int screen_height = 1000;
constexpr auto display_limit = 30s;
constexpr auto manager_limit = 10s;
constexpr guint shown_limit_ms = 30000;  // well inside run_gtk_application's own limit

// A child process of the test, ended by pid when it goes out of scope.
class Child {
 public:
  Child() = default;
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  Child& operator=(Child&& other) noexcept {
    stop();
    pid_ = std::exchange(other.pid_, -1);
    return *this;
  }
  ~Child() { stop(); }
  pid_t pid() const { return pid_; }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

Child spawn(std::vector<std::string> arguments, const posix_spawn_file_actions_t* actions) {
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0) return Child();
  return Child(pid);
}

// Starts Xvfb on a free display; its number comes on the descriptor once it accepts clients.
// -noreset: no client's connection races a server reset after the last one has left.
Child start_display(std::string& display, std::string& error) {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return error = "pipe failed", Child();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  Child server = spawn({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0",
                        std::to_string(screen_width) + "x" + std::to_string(screen_height) + "x24"},
                       &actions);
  posix_spawn_file_actions_destroy(&actions);
  close(ready[1]);
  std::string number;
  bool ended = false;
  auto deadline = Clock::now() + display_limit;
  while (!ended && Clock::now() < deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd wait{ready[0], POLLIN, 0};
    char c = 0;
    if (poll(&wait, 1, static_cast<int>(left.count()) + 1) <= 0) continue;
    if (read(ready[0], &c, 1) != 1 || c == '\n') ended = true;
    if (!ended) number += c;
  }
  close(ready[0]);
  if (server.pid() <= 0 || !ended || number.empty()) {
    error = server.pid() <= 0 ? "Xvfb could not be started"
                              : "Xvfb gave no display within 30 s (read \"" + number + "\")";
    return Child();
  }
  display = ":" + number;
  return server;
}

std::string manager_log() {
  return std::string(g_getenv("BELVORIN_TEST_ROOT")) + "/openbox.log";
}

bool wait_for_window_manager(const std::string& display) {
  auto deadline = Clock::now() + manager_limit;
  while (Clock::now() < deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (window_manager_running(display, left)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// Starts openbox and waits until it has taken the display; one that never announces itself is
// replaced, up to three times.
Child start_window_manager(const std::string& display) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, manager_log().c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    Child manager = spawn({"env", "DISPLAY=" + display, "openbox", "--sm-disable"}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    if (manager.pid() > 0 && wait_for_window_manager(display)) return manager;
  }
  return Child();
}

std::string file_text(const std::string& path) {
  std::string text;
  if (gchar* contents = nullptr; g_file_get_contents(path.c_str(), &contents, nullptr, nullptr)) {
    text = contents;
    g_free(contents);
  }
  return text;
}

// Polls the window until the window manager has mapped, maximized and focused it, or the limit
// has passed; then closes it, which ends the loop. Owned by the test, outliving the loop.
struct ShownWatch {
  std::optional<framework::WebviewWindow> window;
  std::optional<framework::gtk::WindowFacts> shown;
  std::string last_seen = "nothing yet";
  gint64 deadline_us = 0;
  guint source = 0;

  static gboolean poll(gpointer data) {
    auto* watch = static_cast<ShownWatch*>(data);
    auto facts = framework::gtk::window_facts(*watch->window);
    if (facts && facts->maximized && facts->focused && facts->width == screen_width) {
      watch->shown = *facts;
    } else {
      watch->last_seen = facts ? describe(*facts) : "no facts: " + facts.error().display();
      if (g_get_monotonic_time() < watch->deadline_us) return G_SOURCE_CONTINUE;
      ADD_FAILURE() << "the window was not maximized, focused and " << screen_width
                    << " wide within " << shown_limit_ms / 1000
                    << " s; last seen: " << watch->last_seen;
    }
    watch->source = 0;
    EXPECT_TRUE(framework::gtk::close_window(*watch->window));
    return G_SOURCE_REMOVE;
  }

  static std::string describe(const framework::gtk::WindowFacts& facts) {
    std::ostringstream text;
    text << std::boolalpha << "maximized " << facts.maximized << ", focused " << facts.focused
         << ", width " << facts.width << ", visible " << facts.visible;
    return text.str();
  }
};

TEST(GtkWindowManager, TheShownMainWindowIsMaximizedAndFocused) {
  std::string display, error;
  Child server = start_display(display, error);
  ASSERT_GT(server.pid(), 0) << error;
  Child manager = start_window_manager(display);
  ASSERT_GT(manager.pid(), 0) << "openbox did not take the display " << display << ":\n"
                              << file_text(manager_log());
  g_setenv("DISPLAY", display.c_str(), TRUE);

  framework::ApplicationContext context;
  context.windows = {main_entry()};
  ShownWatch watch;
  int status = run_gtk_application(std::move(context), [&](framework::Application& app) {
    watch.window = *app.find_window_by_label("main");
    EXPECT_TRUE(framework::show_window(*watch.window));
    EXPECT_TRUE(framework::focus_window(*watch.window));
    watch.deadline_us = g_get_monotonic_time() + gint64{shown_limit_ms} * 1000;
    watch.source = g_timeout_add(50, &ShownWatch::poll, &watch);
    return platform::Status();
  });
  if (watch.source != 0) g_source_remove(watch.source);
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(watch.shown) << "last seen: " << watch.last_seen;
  EXPECT_TRUE(watch.shown->visible);
  EXPECT_EQ(watch.shown->width, screen_width);
  EXPECT_GT(watch.shown->height, 960);
}

}  // namespace
}  // namespace framework_tests

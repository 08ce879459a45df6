// The real program, started as a user would start it but in a home of its own.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/temporary_folder.hpp"

// POSIX leaves environ for the program to declare; its entries are copied into the child's
// environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// The result of one run: its exit status, the signal that ended it, and all it wrote to standard
// error.
struct Outcome {
  int exit_status = -1;  // -1 when ended by a signal
  // 0 when the program exited on its own.
  int signal = 0;
  std::string standard_error;
};

class ProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    // These are the folders the child's environment and the --config-dir argument point at.
    for (const char* folder : {"home", "data", "config", "cache", "cfg"}) {
      fs::create_directories(root_ / folder);
    }
    // An XDG user-dirs file in the config home places Documents under the test's own HOME.
    std::ofstream(root_ / "config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n";
  }

  // The environment of the run: folders of its own, and no display unless it keeps the test's.
  std::vector<std::string> environment(bool with_display) const {
    // Keeps the test's environment except the home and XDG folder variables, and the display ones
    // unless with_display is set. It then points HOME and the data, config and cache homes inside
    // root_. XDG_RUNTIME_DIR is dropped and gets no replacement.
    std::vector<std::string> variables;
    const std::string_view dropped[] = {
        "HOME=", "XDG_DATA_HOME=", "XDG_CONFIG_HOME=", "XDG_CACHE_HOME=", "XDG_RUNTIME_DIR="};
    for (char** entry = environ; *entry; ++entry) {
      std::string_view text(*entry);
      bool drop =
          !with_display && (text.starts_with("DISPLAY=") || text.starts_with("WAYLAND_DISPLAY="));
      for (std::string_view name : dropped) drop = drop || text.starts_with(name);
      if (!drop) variables.emplace_back(text);
    }
    variables.push_back("HOME=" + (root_ / "home").string());
    variables.push_back("XDG_DATA_HOME=" + (root_ / "data").string());
    variables.push_back("XDG_CONFIG_HOME=" + (root_ / "config").string());
    variables.push_back("XDG_CACHE_HOME=" + (root_ / "cache").string());
    return variables;
  }

  Outcome run(std::vector<std::string> arguments, bool with_display = false) const {
    // PROGRAM_PATH is both argv[0] and the file spawned.
    arguments.insert(arguments.begin(), PROGRAM_PATH);
    std::vector<std::string> variables = environment(with_display);
    // These pointers point into arguments and variables, which stay alive until run returns, well
    // past posix_spawn.
    std::vector<char*> argv, envp;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);

    int pipe_ends[2];
    EXPECT_EQ(pipe(pipe_ends), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, fd 2 becomes the pipe's write end, and both original ends are closed. Standard
    // output stays the test's own.
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[1]);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, PROGRAM_PATH, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end at once; otherwise read would never see end-of-file after
    // the child ends.
    close(pipe_ends[1]);
    Outcome outcome;
    if (spawned != 0) {
      close(pipe_ends[0]);
      ADD_FAILURE() << "cannot start " << PROGRAM_PATH;
      return outcome;
    }
    // A program that hangs is ended here by its id rather than left behind.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    char buffer[4096];
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd watched{pipe_ends[0], POLLIN, 0};
      // poll waits at most the time left, so it returns 0 when 60 s pass with nothing to read. The
      // child is then killed, and waitpid below still reaps it.
      if (left.count() <= 0 || poll(&watched, 1, static_cast<int>(left.count())) == 0) {
        kill(pid, SIGKILL);
        ADD_FAILURE() << "the program did not end within 60 s";
        break;
      }
      ssize_t n = read(pipe_ends[0], buffer, sizeof buffer);
      // 0 means every holder of the write end has closed it. An error also ends the read.
      if (n <= 0) break;
      outcome.standard_error.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipe_ends[0]);
    int status = 0;
    // Exactly one branch fills the outcome. Exit 101 leaves signal 0; a kill leaves exit_status -1
    // and signal 9.
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) outcome.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
    return outcome;
  }

  // The folder made in SetUp, passed as the option's value.
  std::string config_dir_argument() const { return "--config-dir=" + (root_ / "cfg").string(); }

  test_support::TemporaryFolder folder_{"belvorin-entry"};
  // Initialised after folder_ because it is declared after it; swapping the two lines would read a
  // folder not yet built.
  const fs::path root_ = folder_.path();
};

// One fatal-error report of the window thread: its name line, then the message line.
std::string report_of_main(const std::string& message) {
  // An extended regular expression: "thread 'main' panicked at", a location ending in ":<line>:",
  // then the message alone on the next line. The message is itself a pattern, so callers escape
  // dots.
  return "(^|\n)thread 'main' panicked at [^\n]+:[0-9]+:\n" + message + "\n";
}

bool contains(const std::string& text, const std::string& pattern) {
  // A search, so the pattern may match anywhere in the text.
  return std::regex_search(text, std::regex(pattern, std::regex::extended));
}

TEST_F(ProgramTest, WithoutADisplayTheStartFailsWithStatus101) {
  // with_display defaults to false, so the child has no display variables.
  Outcome outcome = run({config_dir_argument()});
  EXPECT_EQ(outcome.signal, 0);
  EXPECT_EQ(outcome.exit_status, 101);
  EXPECT_TRUE(contains(outcome.standard_error,
                       report_of_main("Unable to start Belvorin Imaging Research: [^\n]+")))
      << outcome.standard_error;
}

// With a display the start reaches the workspace: the override is remembered as lossy text in
// the odd config folder, and the workspace root made of that text has no runtime, although the
// folder itself has one.
TEST_F(ProgramTest, ArgumentsThatAreNotUtf8AreReadAndTheWorkspaceIsRememberedAsLossyText) {
  // Bytes that are not UTF-8 in both folder names. Only the workspace holds a runtime.
  const fs::path config = root_ / "cfg\xc0\xaf";
  const fs::path workspace = root_ / "ws\xed\xa0\x80";
  fs::create_directories(workspace / ".venv/Scripts");
  std::ofstream(workspace / ".venv/Scripts/python.exe") << "";
  // The program's own first argument is odd bytes too; the display is kept this time.
  Outcome outcome = run(
      {"\xff\xfe", "--config-dir=" + config.string(), "--workspace=" + workspace.string()}, true);
  EXPECT_EQ(outcome.signal, 0);
  EXPECT_EQ(outcome.exit_status, 101);
  EXPECT_TRUE(contains(outcome.standard_error,
                       report_of_main("Failed to setup app: error encountered during setup hook: "
                                      "Bundled Python runtime is missing\\. Reinstall "
                                      "Belvorin\\.")))
      << outcome.standard_error;
  // Binary mode keeps the bytes exactly as the program wrote them.
  std::ifstream remembered(config / "workspace-path.txt", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(remembered)), std::istreambuf_iterator<char>());
  // The three odd bytes of "ws" come back as three encoded replacement characters, so this path
  // differs from the one that holds the runtime.
  EXPECT_EQ(text, (root_ / "ws\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd").string());
}

}  // namespace

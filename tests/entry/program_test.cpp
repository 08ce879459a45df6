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
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int exit_status = -1;  // -1 when ended by a signal
  int signal = 0;
  std::string standard_error;
};

class ProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/belvorin-entry-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    for (const char* folder : {"home", "data", "config", "cache", "cfg"}) {
      fs::create_directories(root_ / folder);
    }
    std::ofstream(root_ / "config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n";
  }
  void TearDown() override { fs::remove_all(root_); }

  // The environment of the run: no display of any kind, folders of its own.
  std::vector<std::string> environment() const {
    std::vector<std::string> variables;
    const std::string_view dropped[] = {
        "DISPLAY=",         "WAYLAND_DISPLAY=", "HOME=",           "XDG_DATA_HOME=",
        "XDG_CONFIG_HOME=", "XDG_CACHE_HOME=",  "XDG_RUNTIME_DIR="};
    for (char** entry = environ; *entry; ++entry) {
      std::string_view text(*entry);
      bool drop = false;
      for (std::string_view name : dropped) drop = drop || text.starts_with(name);
      if (!drop) variables.emplace_back(text);
    }
    variables.push_back("HOME=" + (root_ / "home").string());
    variables.push_back("XDG_DATA_HOME=" + (root_ / "data").string());
    variables.push_back("XDG_CONFIG_HOME=" + (root_ / "config").string());
    variables.push_back("XDG_CACHE_HOME=" + (root_ / "cache").string());
    return variables;
  }

  Outcome run(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), PROGRAM_PATH);
    std::vector<std::string> variables = environment();
    std::vector<char*> argv, envp;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);

    int pipe_ends[2];
    EXPECT_EQ(pipe(pipe_ends), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[1]);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, PROGRAM_PATH, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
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
      if (left.count() <= 0 || poll(&watched, 1, static_cast<int>(left.count())) == 0) {
        kill(pid, SIGKILL);
        ADD_FAILURE() << "the program did not end within 60 s";
        break;
      }
      ssize_t n = read(pipe_ends[0], buffer, sizeof buffer);
      if (n <= 0) break;
      outcome.standard_error.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipe_ends[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) outcome.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
    return outcome;
  }

  std::string config_dir_argument() const { return "--config-dir=" + (root_ / "cfg").string(); }

  fs::path root_;
};

TEST_F(ProgramTest, WithoutADisplayTheStartFailsWithStatus101) {
  Outcome outcome = run({config_dir_argument()});
  EXPECT_EQ(outcome.signal, 0);
  EXPECT_EQ(outcome.exit_status, 101);
  EXPECT_NE(outcome.standard_error.find("Unable to start Belvorin Imaging Research: "),
            std::string::npos)
      << outcome.standard_error;
  EXPECT_NE(outcome.standard_error.find("main"), std::string::npos) << outcome.standard_error;
}

TEST_F(ProgramTest, ArgumentsThatAreNotUtf8DoNotCrashIt) {
  Outcome outcome = run({"\xff\xfe", "--config-dir=" + (root_ / "cfg").string() + "\xc0\xaf",
                         "--workspace=\xed\xa0\x80"});
  EXPECT_EQ(outcome.signal, 0);
  EXPECT_EQ(outcome.exit_status, 101);
  EXPECT_NE(outcome.standard_error.find("Unable to start Belvorin Imaging Research: "),
            std::string::npos)
      << outcome.standard_error;
}

}  // namespace

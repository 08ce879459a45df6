// The entry with the in-process backend: each way the run ends, with its status and report.

#include "src/run_application.hpp"

#include <gtest/gtest.h>

#include "framework/testing/testing_backend.hpp"
#include "platform/fatal.hpp"
#include "tests/support/extended_regex.hpp"

namespace {

using test_support::ContainsExtendedRegex;

using framework::testing::TestingBackend;

// Given arguments, and no resource folder: the start-up sequence fails at its first step, before
// it touches any folder or process.
class ArgumentsEnv : public platform::EnvWrapper {
 public:
  // Hands out the given arguments and fails every resource-folder look-up.
  explicit ArgumentsEnv(std::vector<std::string> arguments)
      : EnvWrapper(platform::default_env()), arguments_(std::move(arguments)) {}
  std::vector<std::string> command_line_arguments() override { return arguments_; }
  platform::Result<std::string> executable_folder() override {
    // The same system error on every call; the setup hook's report then says "unknown path".
    return platform::fail(platform::Error::system(2));
  }

 private:
  std::vector<std::string> arguments_;
};

// Reports each window it is asked to build.
class ReportingBackend : public TestingBackend {
 public:
  platform::Result<std::shared_ptr<framework::NativeWindow>> create_window(
      const framework::WindowSettings& settings) override {
    // One line per window, written before it is built, so the tests see label, visibility and data
    // folder ahead of the fatal report. An unset folder shows as "<unset>".
    platform::write_standard_error("window " + settings.label +
                                   " visible=" + (settings.visible ? "yes" : "no") +
                                   " data=" + settings.data_directory.value_or("<unset>") + "\n");
    return TestingBackend::create_window(settings);
  }
};

template <class B>
shell::BackendFactory factory_of() {
  // Each call makes a fresh backend of type B.
  return [] { return std::make_unique<B>(); };
}

void run(platform::Env& env, const shell::BackendFactory& make_backend) {
  // Runs the entry inside program_start as the program does, so a failure takes the fatal path
  // with status 101.
  shell::program_start([&] { shell::run_application(env, make_backend); });
}

class RunApplicationDeathTest : public testing::Test {
 protected:
  // Set before each test; the threadsafe style starts the death-test child by re-running the test
  // binary.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The host's path separator as a regular expression: the data folder is joined the native way.
#ifdef _WIN32
constexpr const char* separator_pattern = "\\\\";
#else
constexpr const char* separator_pattern = "/";
#endif

// The anchor "$" makes the hook failure the last line of standard error.
constexpr const char* hook_failure =
    "thread 'main' panicked at [^\n]*\n"
    "Failed to setup app: error encountered during setup hook: unknown path\n$";

TEST_F(RunApplicationDeathTest, HiddenWindowIsBuiltThenTheSetupHookRunsAndItsErrorIsFatal) {
  // No --config-dir, so no data folder; the window is built hidden.
  ArgumentsEnv env({"prog"});
  EXPECT_EXIT(
      run(env, factory_of<ReportingBackend>()), testing::ExitedWithCode(101),
      ContainsExtendedRegex(std::string("^window main visible=no data=<unset>\n") + hook_failure));
}

TEST_F(RunApplicationDeathTest, ConfigDirSetsTheWebviewDataFolder) {
  // Only the first --config-dir counts, and its trailing "/" is not doubled.
  ArgumentsEnv env({"prog", "--workspace=/w", "--config-dir=/srv/cfg/", "--config-dir=/other"});
  EXPECT_EXIT(run(env, factory_of<ReportingBackend>()), testing::ExitedWithCode(101),
              ContainsExtendedRegex(std::string("^window main visible=no data=/srv/cfg/webview\n") +
                                    hook_failure));
}

TEST_F(RunApplicationDeathTest, ConfigDirThatIsNotUtf8IsTakenAsGiven) {
  // The literal is split after \xc3 because "\xc3A" would be read as one hex escape taking the A.
  ArgumentsEnv env({"\xff",
                    "--config-dir=/srv/\xc3"
                    "A"});
  // The value's bytes reach the window unchanged and are joined with the host's separator.
  EXPECT_EXIT(run(env, factory_of<ReportingBackend>()), testing::ExitedWithCode(101),
              ContainsExtendedRegex(std::string("data=/srv/\xc3"
                                                "A") +
                                    separator_pattern + "webview\n" + hook_failure));
}

TEST_F(RunApplicationDeathTest, NoBackendIsABuildError) {
  ArgumentsEnv env({"prog"});
  // A factory that gives a null backend ends the start with the start-up report.
  EXPECT_EXIT(run(env, [] { return std::unique_ptr<framework::Backend>(); }),
              testing::ExitedWithCode(101),
              ContainsExtendedRegex("Unable to start Belvorin Imaging Research: "));
}

TEST_F(RunApplicationDeathTest, ExceptionLeavingTheShellIsFatal) {
  // The exception's text becomes the message line of the report on the main thread.
  EXPECT_EXIT(shell::program_start([] { throw std::runtime_error("escaped"); }),
              testing::ExitedWithCode(101),
              ContainsExtendedRegex("thread 'main' panicked at [^\n]*\nescaped\n$"));
}

TEST(ProgramStart, ReturnsZeroWhenTheShellReturns) {
  bool ran = false;
  // The non-fatal path returns 0 and leaves the calling thread named "main".
  EXPECT_EQ(shell::program_start([&] { ran = true; }), 0);
  EXPECT_TRUE(ran);
  EXPECT_EQ(platform::current_thread_name(), "main");
}

}  // namespace

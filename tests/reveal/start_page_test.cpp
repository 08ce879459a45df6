/*
 * Tests shell::start_page_address and shell::open_start_page: the address built from a port, the
 * single navigation of the main window, and where the first diagnostics record goes for each form
 * of the --config-dir argument. StartPageRun calls open_start_page inside a testing application's
 * setup hook, with the fake env attached to the main window. It ends the loop at once and, after a
 * successful start, waits for the watcher to end. Arguments and expected paths are templates whose
 * "{tmp}" and "{sep}" placeholders with_folder expands.
 */
#include "src/start_page.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "src/startup_diagnostics.hpp"
#include "tests/reveal/reveal_fixture.hpp"

namespace {

using framework::testing::TestingBackend;
using Kind = framework::testing::RecordedRequest::Kind;
using namespace reveal_test;

// The host's separator: the folders below the chosen one are joined the native way.
#ifdef _WIN32
constexpr std::string_view SEPARATOR = "\\";
#else
// Only the folders the code under test joins use it; the part a test passes in, such as
// "{tmp}/cfg", keeps its forward slash.
constexpr std::string_view SEPARATOR = "/";
#endif

// The port appears in plain decimal at both ends of its range, 1 and 65535, always after localhost
// and before /index.html#overview.
TEST(StartPageAddress, NamesLocalhostAndThePortInDecimal) {
  EXPECT_EQ(shell::start_page_address(8091), "http://localhost:8091/index.html#overview");
  EXPECT_EQ(shell::start_page_address(8110), "http://localhost:8110/index.html#overview");
  EXPECT_EQ(shell::start_page_address(1), "http://localhost:1/index.html#overview");
  EXPECT_EQ(shell::start_page_address(65535), "http://localhost:65535/index.html#overview");
}

// Runs the sequence after the backend start on a testing application and ends the loop at once,
// so the watcher ends at its first refused request and the file keeps the first record.
struct StartPageRun {
  FakeClockEnv env;
  BuiltApplication app;
  // Stays empty if the hook never ran, which the callers assert against.
  std::optional<platform::Status> status;

  void run(std::uint16_t port, framework::ApplicationContext context = test_context()) {
    app = build_test_application(
        env,
        [&, port](framework::Application& application, TestingBackend& backend) {
          // Attaching ties the env to the window and backend the watcher will use; it is skipped
          // when the context has no main window.
          if (auto window = application.find_window_by_label("main")) env.attach(*window, &backend);
          status = shell::open_start_page(application, port);
          backend.end_loop(0);
          return platform::Status{};
        },
        {}, std::move(context));
    framework::run_event_loop_until_end(*app.application);
    // Only a successful start is waited on; an ASSERT failure here returns only from run, so the
    // tests check status themselves.
    if (status && *status) {
      ASSERT_TRUE(env.wait_for_watcher_end());
    }
  }
  TestingBackend& backend() { return *app.backend; }
};

struct LogsCase {
  const char* name;
  std::vector<std::string> arguments;  // "{tmp}" stands for the test's folder
  std::string diagnostics;             // expected path, "{tmp}" as above, "{sep}" the separator
};

void PrintTo(const LogsCase& c, std::ostream* os) {
  *os << c.name;
}

// Replaces every "{tmp}" and then every "{sep}"; 5 is the length of either placeholder. With
// folder "/t" on a POSIX host, "{tmp}/cfg{sep}logs" becomes "/t/cfg/logs".
std::string with_folder(std::string text, const std::string& folder) {
  for (std::size_t at; (at = text.find("{tmp}")) != std::string::npos;) {
    text.replace(at, 5, folder);
  }
  for (std::size_t at; (at = text.find("{sep}")) != std::string::npos;) {
    text.replace(at, 5, SEPARATOR);
  }
  return text;
}

class LogsFolder : public ::testing::TestWithParam<LogsCase> {};

TEST_P(LogsFolder, HoldsTheFirstRecordAtTheChosenPath) {
  TemporaryFolder folder;
  StartPageRun run;
  // Makes the argument list present but empty, so the run sees only the case's own arguments.
  run.env.arguments.emplace();
  for (const std::string& argument : GetParam().arguments) {
    run.env.arguments->push_back(with_folder(argument, folder.text()));
  }
  // The framework's log folder, used when no --config-dir value applies, falls under the test's
  // folder.
  run.env.local_app_data = folder / "local";
  std::string expected = with_folder(GetParam().diagnostics, folder.text());

  run.run(8091);
  ASSERT_TRUE(run.status.has_value());
  ASSERT_TRUE(*run.status) << run.status->error().display();
  auto navigations = requests_of(run.backend(), Kind::navigate);
  ASSERT_EQ(navigations.size(), 1u);
  EXPECT_EQ(navigations[0].detail, "http://localhost:8091/index.html#overview");
  ASSERT_FALSE(run.env.writes().empty());
  // Checks the first write's path as well as the file, so the record could not have come from
  // another location.
  EXPECT_EQ(run.env.writes()[0].path, expected);
  EXPECT_EQ(read_file(expected), shell::HIDDEN_UNTIL_READY_RECORD);
  EXPECT_FALSE(run.backend().window_visible("main"));
}

// The value is used as given, then "logs" and the file name are joined natively, keeping a
// trailing separator. Only the first --config-dir counts, and the first argument is searched too.
// A bare option, another letter case or a single dash is ignored, falling back to the local data
// folder under the application's identifier.
INSTANTIATE_TEST_SUITE_P(
    Options, LogsFolder,
    ::testing::Values(
        LogsCase{"config_dir",
                 {"belvorin", "--config-dir={tmp}/cfg"},
                 "{tmp}/cfg{sep}logs{sep}desktop-startup.json"},
        LogsCase{"config_dir_ending_in_a_separator",
                 {"belvorin", "--config-dir={tmp}/cfg/"},
                 "{tmp}/cfg/logs{sep}desktop-startup.json"},
        LogsCase{"first_config_dir_counts",
                 {"belvorin", "--config-dir={tmp}/first", "--config-dir={tmp}/second"},
                 "{tmp}/first{sep}logs{sep}desktop-startup.json"},
        LogsCase{"program_path_with_the_prefix_counts",
                 {"--config-dir={tmp}/own", "x"},
                 "{tmp}/own{sep}logs{sep}desktop-startup.json"},
        LogsCase{"look_alike_options_are_ignored",
                 {"belvorin", "--config-dir", "--CONFIG-DIR={tmp}/a", "-config-dir={tmp}/b"},
                 "{tmp}{sep}local{sep}org.belvorin.reveal-test{sep}logs{sep}desktop-startup.json"},
        LogsCase{"no_option_uses_the_framework_log_folder",
                 {"belvorin"},
                 "{tmp}{sep}local{sep}org.belvorin.reveal-test{sep}logs{sep}desktop-startup.json"}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty value is the relative folder "logs" of the current folder.
TEST(LogsFolderEmptyValue, IsTheRelativeLogsFolder) {
  // The current folder is changed for the whole process and restored right after the run, before
  // any assertion can return early.
  TemporaryFolder folder;
  std::string previous = std::filesystem::current_path().string();
  std::filesystem::current_path(folder.text());
  StartPageRun run;
  run.env.arguments = std::vector<std::string>{"belvorin", "--config-dir="};
  run.env.local_app_data = folder / "local";
  run.run(8091);
  std::filesystem::current_path(previous);
  ASSERT_TRUE(run.status && *run.status);
  // With an empty folder only "{sep}" is expanded, leaving the relative path "logs" + separator +
  // file name.
  EXPECT_EQ(run.env.writes().at(0).path, with_folder("logs{sep}desktop-startup.json", ""));
  EXPECT_EQ(read_file(folder / "logs/desktop-startup.json"), shell::HIDDEN_UNTIL_READY_RECORD);
}

// A logs folder that already exists, holding another file, must be reused without being cleared.
TEST(LogsFolderExisting, IsUsedAndLeftAsItIs) {
  TemporaryFolder folder;
  std::filesystem::create_directories(folder / "cfg/logs");
  std::ofstream(folder / "cfg/logs/other.txt") << "kept";
  StartPageRun run;
  run.env.arguments =
      std::vector<std::string>{"belvorin", "--config-dir=" + folder.text() + "/cfg"};
  run.run(8110);
  ASSERT_TRUE(run.status && *run.status);
  EXPECT_EQ(requests_of(run.backend(), Kind::navigate).at(0).detail,
            "http://localhost:8110/index.html#overview");
  EXPECT_EQ(read_file(folder / "cfg/logs/other.txt"), "kept");
  EXPECT_EQ(read_file(folder / "cfg/logs/desktop-startup.json"), shell::HIDDEN_UNTIL_READY_RECORD);
}

}  // namespace

// Every way the start can fail, one row each, named by the step and the failure, each through the
// real step: the outcome is the returned error's text, or for a fatal error the process's status
// and its report on standard error. An EnvWrapper stands in only where the system cannot be made
// to fail on purpose (a thread that cannot be started, a folder that cannot be found).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/testing/testing_backend.hpp"
#include "platform/env.hpp"
#include "platform/fatal.hpp"
#include "src/research_server_launch.hpp"
#include "src/start_page.hpp"
#include "tests/research_server/server_processes.hpp"
#include "tests/reveal/reveal_fixture.hpp"

namespace {

using framework::testing::TestingBackend;
using reveal_test::FakeClockEnv;
using reveal_test::TemporaryFolder;

// The text of the error that open_start_page returned, or "started".
std::string start_page_outcome(FakeClockEnv& env, framework::ApplicationContext context) {
  std::string outcome = "not run";
  auto app = reveal_test::build_test_application(
      env,
      [&](framework::Application& application, TestingBackend& backend) -> platform::Status {
        auto opened = shell::open_start_page(application, 8110);
        outcome = opened ? "started" : opened.error().display();
        backend.end_loop(0);
        return {};
      },
      {}, std::move(context));
  framework::run_event_loop_until_end(*app.application);
  return outcome;
}

std::string config_dir_argument(const TemporaryFolder& folder) {
  return "--config-dir=" + folder.path();
}

// The text of the error that the port scan, launch and wait ended with, or the port.
std::string server_outcome(const shell::ResearchServerLaunch& launch, shell::PortRange ports) {
  auto port = shell::start_research_server(platform::default_env(), launch, ports);
  return port ? "port " + std::to_string(*port) : port.error().display();
}

struct FailureCase {
  std::string name;  // step, then failure
  // Returns the outcome; a fatal case ends the process instead.
  std::function<std::string()> run;
  std::string expected;  // a regular expression for the outcome or the fatal report
  bool fatal = false;
};

std::vector<FailureCase> failure_cases() {
  std::vector<FailureCase> cases;
  // Setup hook and start page.
  cases.push_back({"MainWindowLookUpFindsNoWindowLabelledMain", [] {
                     FakeClockEnv env;
                     return start_page_outcome(env, reveal_test::test_context("other"));
                   },
                   "^Main window missing$"});
  cases.push_back({"LogFolderLookUpFailsWithAConfigFolderGiven", [] {
                     TemporaryFolder folder;
                     FakeClockEnv env;
                     env.arguments = {"prog", config_dir_argument(folder)};
                     env.no_local_app_data = true;
                     return start_page_outcome(env, reveal_test::test_context());
                   },
                   "^unknown path$"});
  cases.push_back({"LogsFolderCannotBeCreatedWithAFileInTheWay", [] {
                     TemporaryFolder folder;
                     std::ofstream(folder / "logs") << "not a folder";
                     FakeClockEnv env;
                     env.arguments = {"prog", config_dir_argument(folder)};
                     return start_page_outcome(env, reveal_test::test_context());
                   },
                   "(File exists|Not a directory)"});
  // Loading watcher.
  cases.push_back({"WatcherThreadCannotBeStarted", [] {
                     TemporaryFolder folder;
                     FakeClockEnv env;
                     env.arguments = {"prog", config_dir_argument(folder)};
                     env.fail_spawn = true;
                     platform::set_current_thread_name("main");
                     start_page_outcome(env, reveal_test::test_context());
                     return std::string();
                   },
                   "^thread 'main' panicked at [^\n]*\nfailed to spawn thread: [^\n]*11[^\n]*\n$",
                   true});
  // Research server launch and readiness wait (ports of our own, slot 20 on).
  cases.push_back({"PortScanFindsEveryPortHeldAndNoneCompatible", [] {
                     servers::Workspace workspace;
                     const shell::PortRange ports = servers::private_ports(20);
                     std::vector<std::unique_ptr<platform::Listener>> held;
                     for (int port = ports.first; port <= ports.last; ++port) {
                       auto listener = platform::default_env().bind_loopback_listener(
                           "127.0.0.1", static_cast<std::uint16_t>(port));
                       if (listener) held.push_back(std::move(*listener));
                     }
                     return server_outcome(workspace.launch(), ports);
                   },
                   "^No free local workstation port \\(24300-24309\\)\\.$"});
  cases.push_back({"LogFileCannotBeOpened", [] {
                     servers::Workspace workspace;
                     std::filesystem::create_directory(workspace.log_path());
                     return server_outcome(workspace.launch(), servers::private_ports(21));
                   },
                   "Is a directory"});
  cases.push_back({"ServerProcessCannotBeCreated", [] {
                     servers::Workspace workspace;
                     auto launch = workspace.launch();
                     launch.runtime_path = workspace.path("python/python.exe");
                     return server_outcome(launch, servers::private_ports(22));
                   },
                   "No such file or directory"});
  cases.push_back({"ServerEndsDuringTheWait", [] {
                     servers::Workspace workspace;  // no research_server.py: Python ends with 2
                     std::string outcome =
                         server_outcome(workspace.launch(), servers::private_ports(23));
                     const std::string log = workspace.log_path();
                     if (auto at = outcome.find(log); at != std::string::npos)
                       outcome.replace(at, log.size(), "<log>");
                     return outcome;
                   },
                   "^Backend exited \\(exit code: 2\\); see <log>$"});
  return cases;
}

void PrintTo(const FailureCase& failure, std::ostream* out) {
  *out << failure.name;
}

class FailureTable : public testing::TestWithParam<FailureCase> {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(FailureTable, EndsWithItsMessage) {
  const FailureCase& failure = GetParam();
  if (failure.fatal) {
    EXPECT_EXIT(failure.run(), testing::ExitedWithCode(101), failure.expected);
  } else {
    EXPECT_THAT(failure.run(), testing::ContainsRegex(failure.expected));
  }
}

INSTANTIATE_TEST_SUITE_P(EveryRow, FailureTable, testing::ValuesIn(failure_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace

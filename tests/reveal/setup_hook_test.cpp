// The whole start-up sequence on the testing backend: the backend start in the development mode
// of an installation of the test's own, then the start page.

#include "src/setup_hook.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "src/startup_diagnostics.hpp"
#include "tests/reveal/reveal_fixture.hpp"
#include "tests/support/loopback_peer.hpp"

namespace {

using framework::testing::TestingBackend;
using Kind = framework::testing::RecordedRequest::Kind;
using namespace reveal_test;

// An installation without a bundled runtime (so the development mode) and a workspace folder.
struct Installation {
  TemporaryFolder folder;
  std::string install = folder / "install";
  std::string workspace = folder / "ws";
  std::string config = folder / "cfg";

  Installation() {
    std::filesystem::create_directories(install + "/app");
    std::ofstream(install + "/app/release-manifest.json") << R"({"buildId":"b-17","files":{}})";
    std::filesystem::create_directories(workspace);
  }
  void configure(FakeClockEnv& env) const {
    env.executable_folder_override = install;
    env.arguments =
        std::vector<std::string>{"belvorin", "--config-dir=" + config, "--workspace=" + workspace};
  }
  void add_runtime() const {
    std::filesystem::create_directories(workspace + "/.venv/Scripts");
    std::ofstream(workspace + "/.venv/Scripts/python.exe") << "";
  }
};

// A compatible research server already answers on the first workstation port that is free here
// (the ports below it are held by other processes, which the scan passes over): it is reused.
struct RunningServer {
  TemporaryFolder served;
  std::unique_ptr<test_support::LoopbackPeer> server;

  explicit RunningServer(const Installation& installation) {
    std::string root = std::filesystem::canonical(installation.workspace).string();
    std::filesystem::create_directories(served / "api/research");
    std::ofstream(served / "api/research/instance")
        << nlohmann::json{{"version", "0.6.3"}, {"buildId", "b-17"}, {"workspace", root}}.dump();
    for (std::uint16_t port = 8091; port <= 8110 && !server; ++port) {
      try {
        server = std::make_unique<test_support::LoopbackPeer>(
            test_support::serve_files(served.text()), port);
      } catch (const std::runtime_error&) {
      }
    }
  }
};

// The main window is pointed at the reused server's start page.
TEST(SetupHookWithRunningServer, ReusesItAndOpensItsStartPage) {
  Installation installation;
  installation.add_runtime();
  RunningServer running(installation);
  ASSERT_TRUE(running.server) << "no workstation port is free";
  test_support::LoopbackPeer* server = running.server.get();

  FakeClockEnv env;
  installation.configure(env);
  std::optional<platform::Status> status;
  BuiltApplication app = build_test_application(
      env, [&](framework::Application& application, TestingBackend& backend) {
        if (auto window = application.find_window_by_label("main")) env.attach(*window, &backend);
        status = shell::setup_hook(application);
        backend.end_loop(0);
        return platform::Status{};
      });
  framework::run_event_loop_until_end(*app.application);
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(*status) << status->error().display();
  ASSERT_TRUE(env.wait_for_watcher_end());
  auto navigations = requests_of(*app.backend, Kind::navigate);
  ASSERT_EQ(navigations.size(), 1u);
  EXPECT_EQ(navigations[0].detail,
            "http://localhost:" + std::to_string(server->port()) + "/index.html#overview");
  EXPECT_EQ(read_file(installation.config + "/logs/desktop-startup.json"),
            shell::HIDDEN_UNTIL_READY_RECORD);
  EXPECT_FALSE(app.backend->window_visible("main"));
}

// The window is looked up only once the backend has started: the remembered workspace is written
// and the server found before "Main window missing" ends the start.
TEST(SetupHookWithRunningServer, LooksForTheMainWindowOnlyAfterTheBackendStart) {
  Installation installation;
  installation.add_runtime();
  RunningServer running(installation);
  ASSERT_TRUE(running.server) << "no workstation port is free";

  FakeClockEnv env;
  installation.configure(env);
  std::optional<platform::Status> status;
  BuiltApplication app = build_test_application(
      env,
      [&](framework::Application& application, TestingBackend& backend) {
        status = shell::setup_hook(application);
        backend.end_loop(0);
        return platform::Status{};
      },
      {}, test_context("secondary"));
  framework::run_event_loop_until_end(*app.application);
  ASSERT_TRUE(status.has_value());
  ASSERT_FALSE(*status);
  EXPECT_EQ(status->error(), platform::Error::message("Main window missing"));
  EXPECT_EQ(read_file(installation.config + "/workspace-path.txt"), installation.workspace);
  EXPECT_TRUE(requests_of(*app.backend, Kind::navigate).empty());
  EXPECT_FALSE(std::filesystem::exists(installation.config + "/logs"));
}

}  // namespace

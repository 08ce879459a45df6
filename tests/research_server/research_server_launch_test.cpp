#include "src/research_server_launch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/env.hpp"
#include "src/instance_probe.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/loopback_peer.hpp"
#include "tests/support/ports.hpp"
#include "tests/support/process_scan.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/stand_in_server.hpp"
#include "tests/support/wait.hpp"

namespace shell {
namespace {

using nlohmann::json;
using test_support::PrivatePorts;
using Workspace = test_support::ServerWorkspace;

platform::Env& env() {
  return platform::default_env();
}

// Resolves what the test's own standard input points to, so the child can be checked to inherit
// it; on error the result is an empty string.
std::string own_standard_input() {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/fd/0", error).string();
}

// The answer a server gives for root with version 0.6.3 and an empty build id, used below as a
// compatible server on a later port.
std::string good_answer_for(const std::string& root) {
  return "HTTP/1.0 200 OK\r\n\r\n" +
         json{{"version", "0.6.3"}, {"buildId", ""}, {"workspace", root}}.dump();
}

TEST(ResearchServerLaunch, StartsTheServerOnTheFirstFreePortWithItsCommandLineAndLog) {
  Workspace workspace;
  workspace.install_server({{"info", {{"buildId", "b7"}}}});
  // The range comes from PrivatePorts and is passed explicitly, so this test does not use
  // WORKSTATION_PORTS.
  const PrivatePorts held(10);
  const PortRange ports = held.range();

  auto port = start_research_server(env(), workspace.launch("b7"), ports);
  ASSERT_TRUE(port) << port.error().display();
  EXPECT_EQ(*port, ports.first);

  auto record = workspace.wait_for_record();
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["arguments"], json::array({workspace.path("research_server.py")}));
  EXPECT_EQ((*record)["folder"], workspace.root());
  EXPECT_EQ((*record)["port"], std::to_string(ports.first));
  EXPECT_EQ((*record)["workspace"], workspace.root());
  EXPECT_EQ((*record)["stdout"], workspace.log_path());
  EXPECT_EQ((*record)["stderr"], workspace.log_path());
  EXPECT_EQ((*record)["stdin"], own_standard_input());
  EXPECT_EQ((*record)["session_leader"], true);
  const auto pid = (*record)["pid"].get<std::int64_t>();
  EXPECT_TRUE(test_support::process_alive(pid)) << "the server is never stopped";

  ASSERT_TRUE(workspace.stop_recorded_server());
  const std::string log = workspace.read("desktop-backend.log");
  EXPECT_NE(log.find("stand-in server " + std::to_string(pid) + ": standard output"),
            std::string::npos);
  EXPECT_NE(log.find("stand-in server " + std::to_string(pid) + ": standard error"),
            std::string::npos);
}

TEST(ResearchServerLaunch, ReplacesInheritedPortAndWorkspaceVariables) {
  Workspace workspace;
  workspace.install_server();
  const PrivatePorts held(10);
  const PortRange ports = held.range();
  // These inherited values must not reach the child, which gets the launch's own workspace and
  // port. They are unset right after the call, before any ASSERT can return early, so later tests
  // never inherit them.
  ASSERT_EQ(setenv("MIRELTON_WORKSPACE", "/the/user/override", 1), 0);
  ASSERT_EQ(setenv("MIRELTON_PORT", "1", 1), 0);

  auto port = start_research_server(env(), workspace.launch(), ports);
  unsetenv("MIRELTON_WORKSPACE");
  unsetenv("MIRELTON_PORT");
  ASSERT_TRUE(port) << port.error().display();
  auto record = workspace.wait_for_record();
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["workspace"], workspace.root());
  EXPECT_EQ((*record)["port"], std::to_string(ports.first));
  EXPECT_TRUE(workspace.stop_recorded_server());
}

TEST(ResearchServerLaunch, ReusesACompatibleServerOnTheFirstPortAndStartsNothing) {
  Workspace workspace;
  Workspace elsewhere;  // the running server's own folder and log
  elsewhere.install_server();
  const PrivatePorts held(10);
  const PortRange ports = held.range();
  ASSERT_TRUE(test_support::start_stand_in(elsewhere, ports.first, workspace.root()));
  ASSERT_TRUE(elsewhere.wait_for_record());
  ASSERT_TRUE(test_support::wait_until("the running server to answer", [&] {
    return probe_backend_instance(env(), ports.first, workspace.root(), "");
  }));

  auto port = start_research_server(env(), workspace.launch(), ports);
  ASSERT_TRUE(port) << port.error().display();
  EXPECT_EQ(*port, ports.first);
  // Nothing was started: no log was created and this workspace has no server.json record.
  EXPECT_FALSE(std::filesystem::exists(workspace.log_path()));
  EXPECT_FALSE(std::filesystem::exists(workspace.path("server.json")));
}

TEST(ResearchServerLaunch, PassesAForeignListenerAndStartsOnTheNextPort) {
  Workspace workspace;
  workspace.install_server();
  const PrivatePorts held(10);
  const PortRange ports = held.range();
  // A listener that answers 404 holds the first port, so the launch must treat it as foreign and
  // move on to the next port.
  test_support::LoopbackPeer foreign(test_support::answer("HTTP/1.0 404 Not Found\r\n\r\nnot here"),
                                     ports.first);

  auto port = start_research_server(env(), workspace.launch(), ports);
  ASSERT_TRUE(port) << port.error().display();
  EXPECT_EQ(*port, ports.first + 1);
  // At least one connection shows that the first port was probed rather than skipped.
  EXPECT_GE(foreign.connections(), 1);
  auto record = workspace.wait_for_record();
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["port"], std::to_string(ports.first + 1));
  EXPECT_TRUE(workspace.stop_recorded_server());
}

TEST(ResearchServerLaunch, StartsOnTheFirstFreePortAndNeverProbesALaterCompatibleOne) {
  Workspace workspace;
  workspace.install_server();
  const PrivatePorts held(10);
  const PortRange ports = held.range();
  // A compatible answer waits on the third port; the first port is free, so the launch must start
  // there without ever connecting to a later port.
  test_support::LoopbackPeer later(test_support::answer(good_answer_for(workspace.root())),
                                   ports.first + 2);

  auto port = start_research_server(env(), workspace.launch(), ports);
  ASSERT_TRUE(port) << port.error().display();
  EXPECT_EQ(*port, ports.first);
  EXPECT_EQ(later.connections(), 0);
  EXPECT_TRUE(workspace.stop_recorded_server());
}

struct ExitCase {
  const char* name;
  json behaviour;
  const char* status_text;
};

// Gives gtest the case name instead of a byte dump of the struct.
void PrintTo(const ExitCase& c, std::ostream* out) {
  *out << c.name;
}

class ServerEndsDuringTheWait : public testing::TestWithParam<ExitCase> {};

TEST_P(ServerEndsDuringTheWait, ReportsHowItEndedAndLeavesNoZombie) {
  Workspace workspace;
  workspace.install_server(GetParam().behaviour);
  const PrivatePorts held(10);
  auto port = start_research_server(env(), workspace.launch(), held.range());
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error().kind(), platform::ErrorKind::message);
  EXPECT_EQ(port.error().display(), std::string("Backend exited (") + GetParam().status_text +
                                        "); see " + workspace.log_path());
  auto record = workspace.wait_for_record();
  ASSERT_TRUE(record);
  const auto pid = (*record)["pid"].get<std::int64_t>();
  // The launch must reap the ended child; the wait ends only once the pid is gone entirely.
  EXPECT_TRUE(test_support::wait_until("the ended server to be reaped",
                                       [pid] { return test_support::process_is_gone(pid); }));
  // The record is removed by hand because the server has already ended and stop_recorded_server is
  // not called.
  std::filesystem::remove(workspace.path("server.json"));
}

// The lambda turns each case name into the test name, for example …/exit_code_1.
INSTANTIATE_TEST_SUITE_P(
    Ends, ServerEndsDuringTheWait,
    testing::Values(ExitCase{"exit_code_1", {{"mode", "exit"}, {"code", 1}}, "exit code: 1"},
                    ExitCase{"killed_by_signal", {{"mode", "signal"}}, "signal: 9"}),
    [](const testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

// Time passes only in sleep_for; the first pause waits until the server listens, so that the
// later passes really probe it.
class LaunchClock : public test_support::FakeClockEnv {
 public:
  // Without this one real wait, the fake clock could run through all 45 seconds before the child
  // listens, and no probe would ever be answered.
  explicit LaunchClock(std::uint16_t port) : port_(port) {
    on_sleep = [this](std::chrono::nanoseconds) {
      if (sleeps() > 0) return;
      EXPECT_TRUE(test_support::wait_until("the started server to listen", [this] {
        // This check calls target() directly, so it is not counted in answered_probes.
        return target().connect_with_timeout("127.0.0.1", port_, PROBE_CONNECT_TIMEOUT).has_value();
      }));
    };
  }
  platform::Result<std::unique_ptr<platform::Connection>> connect_with_timeout(
      std::string_view address, std::uint16_t port, std::chrono::milliseconds timeout) override {
    auto connection = target().connect_with_timeout(address, port, timeout);
    // Counts only successful connections to the started server's port.
    if (connection && port == port_) ++answered_probes_;
    return connection;
  }
  int answered_probes() const { return answered_probes_; }

 private:
  std::uint16_t port_;
  std::atomic<int> answered_probes_ = 0;
};

// Records the wait's calls in order. Nothing answers a probe, every bind succeeds, and the
// started server (no real process) ends at its third exit poll; time passes only in sleep_for.
class CallOrderEnv : public test_support::FakeClockEnv {
 public:
  CallOrderEnv() {
    on_sleep = [this](std::chrono::nanoseconds) { calls.push_back("sleep"); };
  }

  platform::Result<std::unique_ptr<platform::Connection>> connect_with_timeout(
      std::string_view, std::uint16_t, std::chrono::milliseconds) override {
    calls.push_back("probe");
    // Every probe fails, so the wait can only end through the child's exit.
    return platform::fail(platform::Error::system("Connection refused", 111));
  }
  platform::Result<std::unique_ptr<platform::Listener>> bind_loopback_listener(
      std::string_view, std::uint16_t) override {
    calls.push_back("bind");
    // A default Listener stands for a successful bind in the port scan.
    return std::make_unique<platform::Listener>();
  }
  platform::Result<std::unique_ptr<platform::Child>> start_child(const platform::ChildSpec&,
                                                                 platform::FileHandle&,
                                                                 platform::FileHandle&) override {
    calls.push_back("start");
    return std::make_unique<EndingChild>(calls);
  }

  std::vector<std::string> calls;

 private:
  class EndingChild : public platform::Child {
   public:
    explicit EndingChild(std::vector<std::string>& calls) : calls_(calls) {}
    platform::Result<std::optional<platform::ExitStatus>> poll_exit() override {
      calls_.push_back("poll");
      // Polls 1 and 2 report the child still running and poll 3 reports exit code 1, which gives
      // the three probe and poll groups expected below, with no pause after the last one.
      if (++polls_ < 3) return std::optional<platform::ExitStatus>();
      return std::optional(platform::ExitStatus{platform::ExitStatus::Kind::exited, 1});
    }
    std::int64_t process_id() const override { return 1; }

   private:
    std::vector<std::string>& calls_;
    int polls_ = 0;
  };
};

TEST(ResearchServerLaunch, EachPassOfTheWaitProbesFirstThenPollsThenPauses) {
  Workspace workspace;
  CallOrderEnv recorder;
  // The temporary PrivatePorts only supplies a range; every network and process call is faked by
  // the recorder.
  auto port = start_research_server(recorder, workspace.launch(), PrivatePorts(10).range());
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error().display(), "Backend exited (exit code: 1); see " + workspace.log_path());
  // The scan's probe and bind, then the first probe at once, without a pause.
  EXPECT_THAT(recorder.calls,
              testing::ElementsAre("probe", "bind", "start", "probe", "poll", "sleep", "probe",
                                   "poll", "sleep", "probe", "poll"));
}

struct IncompatibleCase {
  const char* name;
  json info;
};

void PrintTo(const IncompatibleCase& c, std::ostream* out) {
  *out << c.name;
}

class IncompatibleServer : public testing::TestWithParam<IncompatibleCase> {};

TEST_P(IncompatibleServer, IsWaitedForFortyFiveSecondsAndLeftRunning) {
  Workspace workspace;
  workspace.install_server({{"info", GetParam().info}});
  const PrivatePorts held(10);
  const PortRange ports = held.range();
  LaunchClock clock(ports.first);

  auto port = start_research_server(clock, workspace.launch("b1"), ports);
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error().display(), "Backend did not become ready; see " + workspace.log_path());
  // 180 pauses of 250 ms each add up to exactly 45 s, since 180 × 0.25 = 45.
  EXPECT_EQ(clock.elapsed(), std::chrono::seconds(45));
  EXPECT_EQ(clock.requested_sleeps(),
            std::vector<std::chrono::nanoseconds>(180, std::chrono::milliseconds(250)));
  // Shows that the wait really reached the running server, so the failure comes from its answer
  // not being accepted rather than from it not listening.
  EXPECT_GT(clock.answered_probes(), 0);

  auto record = workspace.wait_for_record();
  ASSERT_TRUE(record);
  EXPECT_TRUE(test_support::process_alive((*record)["pid"].get<pid_t>()))
      << "a server that did not become ready keeps running";
  // The launch leaves the server running, so the test stops it itself.
  EXPECT_TRUE(workspace.stop_recorded_server());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, IncompatibleServer,
    testing::Values(IncompatibleCase{"other_version", {{"version", "0.6.2"}, {"buildId", "b1"}}},
                    IncompatibleCase{"other_build_id", {{"buildId", "b2"}}},
                    IncompatibleCase{"other_workspace",
                                     {{"buildId", "b1"}, {"workspace", "/another/workspace"}}}),
    [](const testing::TestParamInfo<IncompatibleCase>& info) {
      return std::string(info.param.name);
    });

TEST(ResearchServerLaunch, AppendsToTheLogAcrossLaunches) {
  Workspace workspace;
  workspace.install_server();
  // This content must stay at the start of the file, which shows that the log is appended to and
  // not truncated.
  workspace.write("desktop-backend.log", "earlier content\n");
  const PrivatePorts held(10);
  const PortRange ports = held.range();

  std::int64_t pids[2];
  // Each server is stopped before the next launch, so the second launch really starts a new
  // process instead of reusing the first one.
  for (std::int64_t& pid : pids) {
    auto port = start_research_server(env(), workspace.launch(), ports);
    ASSERT_TRUE(port) << port.error().display();
    auto record = workspace.wait_for_record();
    ASSERT_TRUE(record);
    pid = (*record)["pid"].get<std::int64_t>();
    ASSERT_TRUE(workspace.stop_recorded_server());
  }
  const std::string log = workspace.read("desktop-backend.log");
  // The stream message prints the whole log when the check fails.
  EXPECT_TRUE(log.starts_with("earlier content\n")) << log;
  for (std::int64_t pid : pids) {
    EXPECT_NE(log.find("stand-in server " + std::to_string(pid) + ": standard output"),
              std::string::npos)
        << log;
  }
}

}  // namespace
}  // namespace shell

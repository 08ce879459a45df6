// Nothing of the shell's is left behind by its network and process steps: after many probes and
// after each way a server launch ends, the process holds the same descriptors as before and no
// child of it is a zombie.

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/env.hpp"
#include "src/instance_probe.hpp"
#include "src/research_server_launch.hpp"
#include "tests/leaks/process_state.hpp"
#include "tests/support/loopback_peer.hpp"
#include "tests/support/ports.hpp"
#include "tests/support/stand_in_server.hpp"
#include "tests/support/wait.hpp"

namespace {

std::set<std::string> open_descriptors() {
  return leaks::open_descriptors(getpid());
}

// Descriptors settle as peers close their ends.
void expect_back_to(const std::set<std::string>& before) {
  EXPECT_TRUE(test_support::wait_for_value(
      "the descriptors open before", [] { return open_descriptors(); },
      [&](const std::set<std::string>& now) { return now == before; }));
  EXPECT_TRUE(test_support::wait_for_value(
      "no zombie child", [] { return leaks::zombie_children(getpid()); },
      [](const std::vector<pid_t>& zombies) { return zombies.empty(); }));
}

const std::string COMPATIBLE_BODY =
    R"({"version":"0.6.3","buildId":"b","workspace":"/nowhere/ws"})";

TEST(ProcessLeaks, AThousandProbesLeaveNoDescriptorOpen) {
  test_support::LoopbackPeer compatible(
      test_support::answer("HTTP/1.0 200 OK\r\n\r\n" + COMPATIBLE_BODY + "\r\n\r\n"));
  test_support::LoopbackPeer garbage(test_support::answer("\xff\xfe not http at all"));
  test_support::LoopbackPeer resetting(test_support::reset_connection());
  const test_support::PrivatePorts held;
  const std::uint16_t nobody = held.first();
  const std::uint16_t ports[] = {compatible.port(), garbage.port(), resetting.port(), nobody};
  const auto before = open_descriptors();
  int accepted = 0;
  for (int probe = 0; probe < 1000; ++probe) {
    accepted += shell::probe_backend_instance(platform::default_env(), ports[probe % 4],
                                              "/nowhere/ws", "b");
  }
  EXPECT_EQ(accepted, 250);
  expect_back_to(before);
}

TEST(ProcessLeaks, EachWayALaunchEndsLeavesNoDescriptorAndNoZombie) {
  struct LaunchCase {
    const char* name;
    nlohmann::json behaviour;  // of the stand-in server; null: no server script at all
    bool ready;
    bool every_port_held = false;  // by a peer that resets each connection
  };
  const LaunchCase cases[] = {
      {"ready", nlohmann::json::object(), true},
      {"exits with 1", {{"mode", "exit"}, {"code", 1}}, false},
      {"no script", nullptr, false},
      {"no free port", nlohmann::json::object(), false, true},
  };
  for (const LaunchCase& launch_case : cases) {
    SCOPED_TRACE(launch_case.name);
    test_support::ServerWorkspace workspace;
    if (!launch_case.behaviour.is_null()) workspace.install_server(launch_case.behaviour);
    const test_support::PrivatePorts held(10);
    const shell::PortRange ports = held.range();
    std::vector<std::unique_ptr<test_support::LoopbackPeer>> holders;
    for (int port = ports.first; launch_case.every_port_held && port <= ports.last; ++port) {
      holders.push_back(std::make_unique<test_support::LoopbackPeer>(
          test_support::reset_connection(), static_cast<std::uint16_t>(port)));
    }
    const auto before = open_descriptors();
    auto port = shell::start_research_server(platform::default_env(), workspace.launch(), ports);
    EXPECT_EQ(port.has_value(), launch_case.ready);
    expect_back_to(before);
    if (port) {
      EXPECT_TRUE(workspace.stop_recorded_server());
    }
  }
}

}  // namespace

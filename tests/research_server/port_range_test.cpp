#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/env.hpp"
#include "src/research_server_launch.hpp"
#include "tests/support/loopback_peer.hpp"
#include "tests/support/stand_in_server.hpp"

namespace shell {
namespace {

// Runs under the workstation_ports lock: it holds the real range.
TEST(WorkstationPorts, NoFreePortWhenEveryPortIsHeldByAForeignListener) {
  test_support::ServerWorkspace workspace;
  std::vector<std::unique_ptr<test_support::LoopbackPeer>> holders;
  for (std::uint32_t port = WORKSTATION_PORTS.first; port <= WORKSTATION_PORTS.last; ++port) {
    try {
      holders.push_back(std::make_unique<test_support::LoopbackPeer>(
          test_support::answer("HTTP/1.0 404 Not Found\r\n\r\n{}"),
          static_cast<std::uint16_t>(port)));
    } catch (const std::runtime_error&) {
      // Held by another program already, which serves the test as well.
    }
  }
  ResearchServerLaunch launch = workspace.launch();
  launch.runtime_path = workspace.path("no-runtime");  // nothing may be started

  auto port = start_research_server(platform::default_env(), launch);
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error().kind(), platform::ErrorKind::message);
  EXPECT_EQ(port.error().display(), "No free local workstation port (8091-8110).");
  EXPECT_FALSE(std::filesystem::exists(workspace.log_path()));
}

}  // namespace
}  // namespace shell

#pragma once

#include <cstdint>
#include <string>

#include "platform/env.hpp"
#include "platform/error.hpp"

namespace shell {

struct PortRange {
  std::uint16_t first;
  std::uint16_t last;  // inclusive
};
inline constexpr PortRange WORKSTATION_PORTS{8091, 8110};

struct ResearchServerLaunch {
  std::string workspace_root;  // canonical, also used as a folder path
  std::string runtime_path;    // the Python program
  std::string build_id;        // possibly empty
};

// The port scan, the launch and the readiness wait: the port of a compatible server, reused or
// started, or the error that ends the start. A started server is never stopped.
platform::Result<std::uint16_t> start_research_server(platform::Env& env,
                                                      const ResearchServerLaunch& launch,
                                                      PortRange ports = WORKSTATION_PORTS);

}  // namespace shell

#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/env.hpp"
#include "platform/error.hpp"
#include "platform/path_rules.hpp"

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

inline constexpr std::string_view BACKEND_LOG_NAME = "desktop-backend.log";
inline constexpr std::string_view RESEARCH_SERVER_SCRIPT = "research_server.py";
inline constexpr std::chrono::seconds READINESS_TIME_LIMIT{45};
inline constexpr std::chrono::milliseconds READINESS_PAUSE{250};

// The port scan, the launch and the readiness wait: the port of a compatible server, reused or
// started, or the error that ends the start. A started server is never stopped.
platform::Result<std::uint16_t> start_research_server(platform::Env& env,
                                                      const ResearchServerLaunch& launch,
                                                      PortRange ports = WORKSTATION_PORTS);

// The texts of the launch, in a given path flavour (the host's by default).
using JoinRule = std::string (*)(std::string_view folder, std::string_view relative);
std::string backend_log_path(std::string_view workspace_root,
                             JoinRule join = platform::native_path::join);
std::string no_free_port_message(PortRange ports);
std::string backend_not_ready_message(std::string_view log_path);
std::string backend_exited_message(std::string_view exit_status_text, std::string_view log_path);

}  // namespace shell

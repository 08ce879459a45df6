#pragma once

#include <cstdint>

#include "framework/application.hpp"
#include "platform/error.hpp"
#include "src/research_server_launch.hpp"

namespace shell {

// Prepares the workspace and yields the port of a research server that serves it, reused or
// started. Blocks the window thread until it returns.
platform::Result<std::uint16_t> start_backend(framework::Application& application,
                                              PortRange ports = WORKSTATION_PORTS);

}  // namespace shell

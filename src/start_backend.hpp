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

// The same over an Env and a path resolver, so that tests need no application.
platform::Result<std::uint16_t> start_backend(platform::Env& env, framework::PathResolver& paths,
                                              PortRange ports = WORKSTATION_PORTS);

}  // namespace shell

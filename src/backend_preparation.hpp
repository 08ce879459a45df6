#pragma once

#include "framework/application.hpp"
#include "platform/env.hpp"
#include "platform/error.hpp"
#include "src/research_server_launch.hpp"

namespace shell {

// Everything before the server: the installation, the workspace (prepared in the installed mode),
// its root, the runtime and the build id that the server is started or reused with.
platform::Result<ResearchServerLaunch> prepare_backend_launch(platform::Env& env,
                                                              framework::PathResolver& paths);

}  // namespace shell

/*
 * Prepares the backend launch from the env and path resolver, then starts or reuses the research
 * server in the port range; the application overload passes on its own env and resolver.
 */
#include "src/start_backend.hpp"

#include "src/backend_preparation.hpp"

namespace shell {

platform::Result<std::uint16_t> start_backend(platform::Env& env, framework::PathResolver& paths,
                                              PortRange ports) {
  auto launch = prepare_backend_launch(env, paths);
  // A preparation error ends the start before any port is scanned.
  if (!launch) return platform::fail(launch.error());
  return start_research_server(env, *launch, ports);
}

platform::Result<std::uint16_t> start_backend(framework::Application& application,
                                              PortRange ports) {
  return start_backend(application.env(), application.path_resolver(), ports);
}

}  // namespace shell

#pragma once

#include <string>

#include "platform/env.hpp"
#include "platform/error.hpp"
#include "src/workspace_resolution.hpp"

namespace shell {

struct WorkspaceSetup {
  std::string resource_folder;
  std::string installed_runtime;  // the resource folder joined with "python/python.exe"
  Edition edition = Edition::standard;
  std::string workspace;  // as chosen: neither made absolute nor checked
};

// The installation's setup script as the child to run: the runtime with the script, the
// workspace and the edition (and, for the research edition, its library pack).
platform::ChildSpec workspace_setup_child(const WorkspaceSetup& setup);

// Runs the setup script to its end, then brings the workspace's application files in step with
// the installed "app" folder. A script that does not exit with 0 fails with its standard error.
platform::Status prepare_installed_workspace(platform::Env& env, const WorkspaceSetup& setup);

}  // namespace shell

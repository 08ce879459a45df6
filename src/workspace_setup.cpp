/*
 * Runs the installation's workspace setup script with the installed runtime and, once it exits
 * with success, syncs the installed "app" folder into the workspace.
 */
#include "src/workspace_setup.hpp"

#include "platform/path_rules.hpp"
#include "platform/text.hpp"
#include "src/app_file_sync.hpp"

namespace shell {

namespace {

using platform::native_path::join;

platform::Status run_setup_script(platform::Env& env, const WorkspaceSetup& setup) {
  auto completed = env.run_child_to_completion(workspace_setup_child(setup));
  if (!completed) return platform::fail(completed.error());
  // A child that ran but failed becomes an error carrying its standard error text; a failure to
  // run it at all passes on unchanged.
  if (completed->status.success()) return {};
  return platform::fail(platform::Error::message("Workspace setup failed: " +
                                                 platform::lossy_text(completed->standard_error)));
}

}  // namespace

platform::ChildSpec workspace_setup_child(const WorkspaceSetup& setup) {
  platform::ChildSpec child;
  child.program = setup.installed_runtime;
  // For the standard edition the arguments end as "--root <workspace> --edition standard"; the
  // research edition replaces "standard" with "research --pack <resource
  // folder>/research-library.zip".
  child.arguments = {join(setup.resource_folder, "app/workspace_setup.py"), "--root",
                     setup.workspace, "--edition"};
  if (setup.edition == Edition::research) {
    child.arguments.insert(
        child.arguments.end(),
        {"research", "--pack", join(setup.resource_folder, "research-library.zip")});
  } else {
    child.arguments.push_back("standard");
  }
  child.creation_flags = platform::CREATE_NO_WINDOW;
  return child;
}

platform::Status prepare_installed_workspace(platform::Env& env, const WorkspaceSetup& setup) {
  if (auto script = run_setup_script(env, setup); !script) return script;
  return sync_app_files(env, join(setup.resource_folder, "app"), setup.workspace);
}

}  // namespace shell

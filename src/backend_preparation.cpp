#include "src/backend_preparation.hpp"

#include "platform/path_rules.hpp"
#include "src/option_scan.hpp"
#include "src/workspace_resolution.hpp"
#include "src/workspace_setup.hpp"

namespace shell {

namespace {

using platform::native_path::join;

// The installed mode: the chosen workspace or the default one, prepared by the setup script and
// the application-file sync. The Documents folder is looked up even when it goes unused.
platform::Result<std::string> installed_workspace(platform::Env& env,
                                                  framework::PathResolver& paths,
                                                  const std::optional<std::string>& config_folder,
                                                  const std::optional<std::string>& choice,
                                                  const WorkspaceSetup& setup) {
  std::string documents_folder;
  if (!config_folder) {
    auto documents = paths.documents_folder();
    if (!documents) return platform::fail(documents.error());
    documents_folder = *documents;
  }
  WorkspaceSetup prepared = setup;
  prepared.workspace =
      choice ? *choice
             : default_installed_workspace(config_folder, documents_folder, setup.edition);
  // An empty path names no folder; neither the script nor the sync may run on it.
  if (prepared.workspace.empty()) {
    return platform::fail(platform::Error::message("Workspace path is empty."));
  }
  if (auto ready = prepare_installed_workspace(env, prepared); !ready) {
    return platform::fail(ready.error());
  }
  return prepared.workspace;
}

// The development mode: the chosen workspace, else the current folder (read in either case).
platform::Result<std::string> development_workspace(platform::Env& env,
                                                    const std::optional<std::string>& choice) {
  auto current = env.current_folder();
  if (!current) return platform::fail(current.error());
  return choice ? *choice : *current;
}

}  // namespace

platform::Result<ResearchServerLaunch> prepare_backend_launch(platform::Env& env,
                                                              framework::PathResolver& paths) {
  // The installation.
  auto resource_folder = paths.resource_folder();
  if (!resource_folder) return platform::fail(resource_folder.error());
  const std::string installed_runtime = join(*resource_folder, "python/python.exe");

  // Where the remembered workspace lives.
  const std::optional<std::string> config_folder = find_option_value(env, CONFIG_DIR_OPTION);
  auto data_folder = paths.data_folder();
  if (!data_folder) return platform::fail(data_folder.error());
  const Edition edition = edition_of(env, *resource_folder);
  const std::string base_folder = remembered_workspace_folder(config_folder, *data_folder, edition);
  const std::string remembered_file = join(base_folder, REMEMBERED_WORKSPACE_FILE);

  // The workspace chosen by an override (remembered) or by an earlier start.
  auto choice = choose_workspace(env, base_folder, remembered_file);
  if (!choice) return platform::fail(choice.error());

  const std::string build_id = installed_build_id(env, *resource_folder);
  const Mode mode = env.path_exists(installed_runtime) ? Mode::installed : Mode::development;

  auto workspace =
      mode == Mode::installed
          ? installed_workspace(env, paths, config_folder, *choice,
                                {*resource_folder, installed_runtime, edition, std::string()})
          : development_workspace(env, *choice);
  if (!workspace) return platform::fail(workspace.error());

  auto root = workspace_root(env, *workspace);
  if (!root) return platform::fail(root.error());
  auto runtime = runtime_path(env, installed_runtime, *root);
  if (!runtime) return platform::fail(runtime.error());
  return ResearchServerLaunch{*root, *runtime, build_id};
}

}  // namespace shell

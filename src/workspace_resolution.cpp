/*
 * Decides which workspace and runtime an installed start uses, with all file-system and
 * environment access going through Env. The edition comes from a marker in the resource folder and
 * picks both the folder of the remembered-path file and the default workspace name.
 * choose_workspace prefers an override and writes it to the remembered file before returning it,
 * so a later start without an override reads it back from that file. workspace_root then
 * canonicalizes the chosen path, and runtime_path falls back from the installed runtime to the
 * workspace's own.
 */
#include "src/workspace_resolution.hpp"

#include "platform/path_rules.hpp"
#include "platform/text.hpp"
#include "src/option_scan.hpp"
#include "src/release_manifest.hpp"

namespace shell {

namespace {

using platform::native_path::join;

// The C++ escapes make this the four characters backslash, backslash, question mark, backslash.
constexpr std::string_view VERBATIM_PREFIX = "\\\\?\\";
constexpr std::string_view VERBATIM_SHARE = "UNC\\";

}  // namespace

std::string strip_verbatim_prefix(std::string_view text) {
  bool stripped = false;
  // A loop, so stacked prefixes all go: "\\?\\\?\C:\w" becomes "C:\w".
  while (text.starts_with(VERBATIM_PREFIX)) {
    text.remove_prefix(VERBATIM_PREFIX.size());
    stripped = true;
  }
  // Only after a stripped prefix: a bare "UNC\srv\s" comes back whole, while "\\?\UNC\srv\s"
  // becomes "\\srv\s".
  if (stripped && text.starts_with(VERBATIM_SHARE)) {
    return "\\\\" + std::string(text.substr(VERBATIM_SHARE.size()));
  }
  return std::string(text);
}

Edition edition_of(platform::Env& env, const std::string& resource_folder) {
  return env.path_exists(join(resource_folder, "research-edition.json")) ? Edition::research
                                                                         : Edition::standard;
}

std::string remembered_workspace_folder(const std::optional<std::string>& config_folder,
                                        const std::string& data_folder, Edition edition) {
  const std::string& base = config_folder ? *config_folder : data_folder;
  return edition == Edition::research ? join(base, "research") : base;
}

std::optional<std::string> workspace_override(platform::Env& env) {
  if (auto option = find_option_value(env, WORKSPACE_OPTION)) return option;
  return env.read_environment_variable(WORKSPACE_VARIABLE);
}

platform::Result<std::optional<std::string>> choose_workspace(platform::Env& env,
                                                              const std::string& base_folder,
                                                              const std::string& remembered_file) {
  if (auto override_path = workspace_override(env)) {
    if (auto created = env.create_folder_tree(base_folder); !created) {
      return platform::fail(created.error());
    }
    if (auto written = env.write_file(remembered_file, platform::lossy_text(*override_path));
        !written) {
      return platform::fail(written.error());
    }
    return override_path;
  }
  auto remembered = platform::read_text_file(env, remembered_file, REMEMBERED_WORKSPACE_MAX_BYTES);
  // A read failure is no error here, so only the override branch can fail.
  if (!remembered) return std::nullopt;
  // A file holding only whitespace gives an empty string, not nothing.
  return std::string(platform::trim_whitespace(*remembered));
}

std::string installed_build_id(platform::Env& env, const std::string& resource_folder) {
  return manifest_build_id(
      read_release_manifest(env, join(resource_folder, "app/release-manifest.json")));
}

std::string default_installed_workspace(const std::optional<std::string>& config_folder,
                                        const std::string& documents_folder, Edition edition) {
  if (config_folder) return join(*config_folder, "workspace");
  const char* product = edition == Edition::research ? "Belvorin Research" : "Belvorin";
  return join(join(documents_folder, product), ".workstation");
}

platform::Result<std::string> workspace_root(platform::Env& env, const std::string& workspace) {
  auto canonical = env.canonicalize_path(workspace);
  if (!canonical) return platform::fail(canonical.error());
  return strip_verbatim_prefix(platform::lossy_text(*canonical));
}

platform::Result<std::string> runtime_path(platform::Env& env, const std::string& installed_runtime,
                                           const std::string& workspace_root) {
  // Only the chosen path is checked below, so with no installed runtime and no ".venv" runtime in
  // the workspace the start ends in the error.
  std::string runtime = env.path_exists(installed_runtime)
                            ? installed_runtime
                            : join(workspace_root, ".venv/Scripts/python.exe");
  if (!env.path_exists(runtime)) {
    return platform::fail(
        platform::Error::message("Bundled Python runtime is missing. Reinstall Belvorin."));
  }
  return runtime;
}

}  // namespace shell

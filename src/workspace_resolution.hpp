#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/env.hpp"
#include "platform/error.hpp"

namespace shell {

enum class Edition { standard, research };
enum class Mode { installed, development };

inline constexpr std::string_view REMEMBERED_WORKSPACE_FILE = "workspace-path.txt";
inline constexpr std::string_view WORKSPACE_VARIABLE = "MIRELTON_WORKSPACE";
// The remembered file holds one path: the longest Windows path (32,767 UTF-16 units) takes at most
// 98,301 bytes of UTF-8. A larger file counts as one that cannot be read.
inline constexpr std::size_t REMEMBERED_WORKSPACE_MAX_BYTES = 1024 * 1024;

// The text without its leading run of "\\?\"; a verbatim share "\\?\UNC\server\share" becomes
// "\\server\share" so that it stays an absolute path. Any other text comes back whole.
std::string strip_verbatim_prefix(std::string_view text);

// Research when "research-edition.json" (a file or a folder) is in the resource folder.
Edition edition_of(platform::Env& env, const std::string& resource_folder);

// The folder that holds "workspace-path.txt": the config folder when given, else the data
// folder; for the research edition its "research" sub-folder.
std::string remembered_workspace_folder(const std::optional<std::string>& config_folder,
                                        const std::string& data_folder, Edition edition);

// "--workspace=", else MIRELTON_WORKSPACE (read only when no argument gives the option).
std::optional<std::string> workspace_override(platform::Env& env);

// With an override: remembers it in the file (creating its folder) and chooses it as given.
// Without one: the trimmed text of the file, nothing when it is missing, unreadable, larger than
// REMEMBERED_WORKSPACE_MAX_BYTES or not UTF-8.
platform::Result<std::optional<std::string>> choose_workspace(platform::Env& env,
                                                              const std::string& base_folder,
                                                              const std::string& remembered_file);

// The "buildId" of the installed release manifest; empty on every failure.
std::string installed_build_id(platform::Env& env, const std::string& resource_folder);

// The installed mode's default workspace; `documents_folder` is used only without a config folder.
std::string default_installed_workspace(const std::optional<std::string>& config_folder,
                                        const std::string& documents_folder, Edition edition);

// The canonical path of the workspace as text, without its verbatim prefix.
platform::Result<std::string> workspace_root(platform::Env& env, const std::string& workspace);

// The installed runtime when present, else the workspace's own; an error when that is missing.
platform::Result<std::string> runtime_path(platform::Env& env, const std::string& installed_runtime,
                                           const std::string& workspace_root);

}  // namespace shell

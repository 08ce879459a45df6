#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::posix {

// What the known folders are derived from: the environment and the user's passwd entry.
struct KnownFolderInputs {
  std::optional<std::string> home;             // $HOME, else the passwd entry's folder
  std::optional<std::string> xdg_data_home;    // $XDG_DATA_HOME
  std::optional<std::string> xdg_config_home;  // $XDG_CONFIG_HOME
};

// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
std::optional<std::string> data_home(const KnownFolderInputs& inputs);

// The user-dirs.dirs file that names the user's folders.
std::optional<std::string> user_dirs_file(const KnownFolderInputs& inputs);

// The folder that a user-dirs.dirs text gives for `name` (e.g. "DOCUMENTS"): the last line
// `XDG_<name>_DIR="..."` whose value is absolute or starts with "$HOME/".
std::optional<std::string> user_dir_entry(std::string_view user_dirs, std::string_view name,
                                          std::string_view home);

}  // namespace platform::posix

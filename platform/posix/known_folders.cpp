/*
 * Derives the XDG data folder and the user-dirs.dirs path from environment values that the caller
 * gathered, and finds one named folder in that file's text. The text is split into lines and each
 * line is parsed by hand. A later matching line replaces an earlier one.
 */
#include "platform/posix/known_folders.hpp"

#include "platform/path_rules.hpp"

namespace platform::posix {

namespace {

bool is_absolute(const std::optional<std::string>& path) {
  return path && !path->empty() && path->front() == '/';
}

void skip_blanks(std::string_view& text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
}

bool consume(std::string_view& text, std::string_view expected) {
  if (!text.starts_with(expected)) return false;
  text.remove_prefix(expected.size());
  return true;
}

// The value of one line, unquoted with backslash escapes, as xdg-user-dirs reads it.
std::optional<std::string> line_value(std::string_view line, std::string_view name,
                                      std::string_view home) {
  skip_blanks(line);
  // The key must read exactly XDG_<name>_DIR, so name "DOCUMENTS" needs "XDG_DOCUMENTS_DIR".
  if (!consume(line, "XDG_") || !consume(line, name) || !consume(line, "_DIR")) return {};
  skip_blanks(line);
  if (!consume(line, "=")) return {};
  skip_blanks(line);
  if (!consume(line, "\"")) return {};
  std::string value;
  // "$HOME/" becomes home plus a slash; any other value must start with '/', or the line is
  // ignored.
  if (consume(line, "$HOME/")) {
    value = std::string(home) + "/";
  } else if (line.empty() || line.front() != '/') {
    return {};
  }
  // Copies up to the closing quote or the line's end. A backslash keeps the next character
  // literally, so \" gives ", while a lone trailing backslash is kept as is.
  for (std::size_t i = 0; i < line.size() && line[i] != '"'; ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    value.push_back(line[i]);
  }
  return value;
}

}  // namespace

std::optional<std::string> data_home(const KnownFolderInputs& inputs) {
  // A relative or empty $XDG_DATA_HOME is ignored.
  if (is_absolute(inputs.xdg_data_home)) return inputs.xdg_data_home;
  if (!inputs.home) return {};
  return posix_path::join(*inputs.home, ".local/share");
}

std::optional<std::string> user_dirs_file(const KnownFolderInputs& inputs) {
  if (is_absolute(inputs.xdg_config_home)) {
    return posix_path::join(*inputs.xdg_config_home, "user-dirs.dirs");
  }
  if (!inputs.home) return {};
  return posix_path::join(*inputs.home, ".config/user-dirs.dirs");
}

std::optional<std::string> user_dir_entry(std::string_view user_dirs, std::string_view name,
                                          std::string_view home) {
  std::optional<std::string> found;
  while (!user_dirs.empty()) {
    const std::size_t end = user_dirs.find('\n');
    const std::string_view line = user_dirs.substr(0, end);
    if (auto value = line_value(line, name, home)) found = std::move(value);
    // The last line may lack a newline.
    if (end == std::string_view::npos) break;
    user_dirs.remove_prefix(end + 1);
  }
  return found;
}

}  // namespace platform::posix

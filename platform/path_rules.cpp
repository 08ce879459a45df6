/*
 * Splits paths of either flavour into an optional Windows prefix, a root flag and a list of names,
 * and joins or compares them through those parts. parse_windows_path asks parse_prefix for the
 * prefix and its length, then reads a root and the names; posix_names does the same for "/" paths.
 * The parsed names are string_views into the caller's text, so a parse lasts only as long as that
 * text.
 */
#include "platform/path_rules.hpp"

#include <cctype>
#include <utility>

namespace platform {

namespace {

// A separator goes in only between a non-empty folder and the relative part, and is never doubled:
// with "\", "a" and "b" give "a\b", "a/" and "b" give "a/b", and "" and "b" give "b". For POSIX a
// trailing "\" is not a separator, so "a\" and "b" give "a\/b".
std::string join_with(std::string_view folder, std::string_view relative, char separator,
                      bool backslash_ends_folder) {
  std::string joined(folder);
  const bool ends_in_separator =
      !folder.empty() && (folder.back() == '/' || (backslash_ends_folder && folder.back() == '\\'));
  if (!folder.empty() && !ends_in_separator) joined.push_back(separator);
  joined.append(relative);
  return joined;
}

// Windows paths: a prefix, an optional root, then names.
enum class PrefixKind { none, disk, share, device, verbatim, verbatim_disk, verbatim_share };

struct WindowsPrefix {
  PrefixKind kind = PrefixKind::none;
  std::size_t length = 0;
  // The drive letter in upper case, the server, or the device or verbatim name.
  std::string first;
  std::string second;  // the share name

  bool verbatim() const {
    return kind == PrefixKind::verbatim || kind == PrefixKind::verbatim_disk ||
           kind == PrefixKind::verbatim_share;
  }
  // A share or device prefix always stands for the root of something.
  bool implies_root() const { return kind == PrefixKind::share || kind == PrefixKind::device; }
  // Length is not compared, only kind and the parsed names. Because the drive letter is stored
  // upper-cased, "c:" equals "C:", while server and share names are compared byte for byte.
  friend bool operator==(const WindowsPrefix& a, const WindowsPrefix& b) {
    return a.kind == b.kind && a.first == b.first && a.second == b.second;
  }
};

struct WindowsPath {
  WindowsPrefix prefix;
  bool root = false;
  std::vector<std::string_view> names;
};

bool is_separator(char c, bool verbatim) {
  return c == '\\' || (!verbatim && c == '/');
}

// The text up to the next separator, and what follows that separator.
std::pair<std::string_view, std::string_view> split_first(std::string_view text, bool verbatim) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_separator(text[i], verbatim)) return {text.substr(0, i), text.substr(i + 1)};
  }
  return {text, {}};
}

bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_drive(std::string_view text) {
  return text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':';
}

std::string drive_letter(char c) {
  return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
}

// Here rest follows "\\?\", and lengths include those 4 characters. "\\?\UNC\srv\shr" gives 8 + 3
// + 1 + 3 = 15, and "\\?\C:" gives 6. "\\?\C:x" is a plain verbatim name of length 7, because a
// drive needs nothing or "\" after its colon.
WindowsPrefix parse_verbatim_prefix(std::string_view rest) {
  if (rest.starts_with("UNC\\")) {
    auto [server, after_server] = split_first(rest.substr(4), true);
    auto share = split_first(after_server, true).first;
    std::size_t length = 8 + server.size() + (share.empty() ? 0 : 1 + share.size());
    return {PrefixKind::verbatim_share, length, std::string(server), std::string(share)};
  }
  if (is_drive(rest) && (rest.size() == 2 || rest[2] == '\\')) {
    return {PrefixKind::verbatim_disk, 6, drive_letter(rest[0]), {}};
  }
  auto name = split_first(rest, true).first;
  return {PrefixKind::verbatim, 4 + name.size(), std::string(name), {}};
}

// A share prefix needs both names. With either one empty, as in "\\srv", the path has no prefix
// and reads as a root followed by names. "\\srv\shr" gives 3 + 3 + 3 = 9, and a device "\\.\name"
// gives 4 plus the name.
WindowsPrefix parse_prefix(std::string_view path) {
  if (path.starts_with("\\\\?\\")) return parse_verbatim_prefix(path.substr(4));
  if (path.size() >= 2 && is_separator(path[0], false) && is_separator(path[1], false)) {
    if (path.size() >= 4 && path[2] == '.' && is_separator(path[3], false)) {
      auto name = split_first(path.substr(4), false).first;
      return {PrefixKind::device, 4 + name.size(), std::string(name), {}};
    }
    auto [server, after_server] = split_first(path.substr(2), false);
    auto share = split_first(after_server, false).first;
    if (server.empty() || share.empty()) return {};
    return {PrefixKind::share, 3 + server.size() + share.size(), std::string(server),
            std::string(share)};
  }
  if (is_drive(path)) return {PrefixKind::disk, 2, drive_letter(path[0]), {}};
  return {};
}

// A share or device prefix counts as rooted with no separator after it, so "\\srv\shr" and
// "\\srv\shr\" parse alike. Verbatim paths keep every "." and split only at "\". Other paths keep
// "." only as the first name of a path with no prefix or root, so "a\.\b" gives [a, b] while ".\a"
// gives [., a].
WindowsPath parse_windows_path(std::string_view path) {
  WindowsPath parsed;
  parsed.prefix = parse_prefix(path);
  const bool verbatim = parsed.prefix.verbatim();
  std::string_view rest = path.substr(parsed.prefix.length);
  const bool physical_root = !rest.empty() && is_separator(rest[0], verbatim);
  parsed.root = physical_root || parsed.prefix.implies_root();
  if (physical_root) rest.remove_prefix(1);
  const bool may_keep_leading_dot = parsed.prefix.kind == PrefixKind::none && !parsed.root;
  bool first = true;
  while (!rest.empty()) {
    auto [name, after] = split_first(rest, verbatim);
    const bool dropped =
        name.empty() || (name == "." && !verbatim && !(first && may_keep_leading_dot));
    if (!dropped) parsed.names.push_back(name);
    first = false;
    rest = after;
  }
  return parsed;
}

// Splits at each "/" and drops empty names, so "/a//b/" gives a root and [a, b]. The condition
// start <= size also reads the text after the last "/".
std::vector<std::string_view> posix_names(std::string_view path, bool& root) {
  root = !path.empty() && path[0] == '/';
  std::vector<std::string_view> names;
  std::size_t start = 0;
  bool first = true;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view name = path.substr(start, end - start);
    if (!name.empty() && (name != "." || (first && !root))) names.push_back(name);
    first = false;
    start = end + 1;
  }
  return names;
}

}  // namespace

namespace windows_path {

std::string join(std::string_view folder, std::string_view relative) {
  return join_with(folder, relative, '\\', true);
}

std::vector<std::string> components(std::string_view path) {
  const WindowsPath parsed = parse_windows_path(path);
  std::vector<std::string> result;
  if (parsed.prefix.kind != PrefixKind::none) {
    result.emplace_back(path.substr(0, parsed.prefix.length));
  }
  if (parsed.root) result.emplace_back("\\");
  for (auto name : parsed.names) result.emplace_back(name);
  return result;
}

// When the text differs, the parses decide, so "C:\a\" equals "c:/a" even though components gives
// different prefix text for the two.
bool paths_equal(std::string_view a, std::string_view b) {
  if (a == b) return true;
  const WindowsPath first = parse_windows_path(a);
  const WindowsPath second = parse_windows_path(b);
  return first.prefix == second.prefix && first.root == second.root && first.names == second.names;
}

bool is_single_plain_name(std::string_view key) {
  const WindowsPath parsed = parse_windows_path(key);
  return parsed.prefix.kind == PrefixKind::none && !parsed.root && parsed.names.size() == 1 &&
         parsed.names[0] != "." && parsed.names[0] != "..";
}

}  // namespace windows_path

namespace posix_path {

std::string join(std::string_view folder, std::string_view relative) {
  return join_with(folder, relative, '/', false);
}

std::vector<std::string> components(std::string_view path) {
  bool root = false;
  const auto names = posix_names(path, root);
  std::vector<std::string> result;
  if (root) result.emplace_back("/");
  for (auto name : names) result.emplace_back(name);
  return result;
}

bool paths_equal(std::string_view a, std::string_view b) {
  if (a == b) return true;
  bool first_root = false;
  bool second_root = false;
  const auto first = posix_names(a, first_root);
  const auto second = posix_names(b, second_root);
  return first_root == second_root && first == second;
}

}  // namespace posix_path

}  // namespace platform

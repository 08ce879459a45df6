#pragma once

// Pure path rules of both flavours, built and tested on every host. `native_path` is the host's.

#include <string>
#include <string_view>
#include <vector>

namespace platform {

namespace windows_path {
// "\" inserted unless the folder is empty or ends in "\" or "/".
std::string join(std::string_view folder, std::string_view relative);
// The components used by path equality: the prefix (as written), then "\" for a root, then the
// remaining names, with empty and dropped "." components left out.
std::vector<std::string> components(std::string_view path);
bool paths_equal(std::string_view a, std::string_view b);
// The key, taken as a relative path, is exactly one plain name: no prefix, no root, one
// component after dropping empty and non-leading "." components.
bool is_single_plain_name(std::string_view key);
}  // namespace windows_path

namespace posix_path {
// "/" inserted unless the folder is empty or ends in "/".
std::string join(std::string_view folder, std::string_view relative);
std::vector<std::string> components(std::string_view path);
bool paths_equal(std::string_view a, std::string_view b);
}  // namespace posix_path

#ifdef _WIN32
namespace native_path = windows_path;
#else
namespace native_path = posix_path;
#endif

}  // namespace platform

#pragma once

#include <string>
#include <utility>
#include <vector>

namespace platform::windows {

// A Unicode environment block: the inherited entries (as the system lists them) with every
// variable of an addition's name (letter case ignored, as Windows does) replaced by the
// addition; sorted by name without regard to case, each entry ending in NUL, then one more NUL.
std::wstring build_environment_block(
    const std::vector<std::wstring>& inherited,
    const std::vector<std::pair<std::wstring, std::wstring>>& additions);

// The entries of the running process's environment.
std::vector<std::wstring> current_environment_entries();

}  // namespace platform::windows

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.hpp"

namespace shell {

inline constexpr std::string_view CONFIG_DIR_OPTION = "--config-dir=";
inline constexpr std::string_view WORKSPACE_OPTION = "--workspace=";

// The rest of the first argument that begins with the prefix exactly (the program's own path
// counts), possibly empty; nothing when no argument does.
std::optional<std::string> find_option_value(const std::vector<std::string>& arguments,
                                             std::string_view prefix);

// The same over the process's own command line, scanned anew on every call.
std::optional<std::string> find_option_value(platform::Env& env, std::string_view prefix);

}  // namespace shell

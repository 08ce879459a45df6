/*
 * Finds a command-line option's value by its prefix, over a given argument list or the process's
 * own.
 */
#include "src/option_scan.hpp"

namespace shell {

std::optional<std::string> find_option_value(const std::vector<std::string>& arguments,
                                             std::string_view prefix) {
  for (const std::string& argument : arguments) {
    // The value is what follows the prefix, so "--workspace=" alone yields an empty value.
    if (std::string_view(argument).starts_with(prefix)) return argument.substr(prefix.size());
  }
  return std::nullopt;
}

std::optional<std::string> find_option_value(platform::Env& env, std::string_view prefix) {
  return find_option_value(env.command_line_arguments(), prefix);
}

}  // namespace shell

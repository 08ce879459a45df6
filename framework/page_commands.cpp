#include "framework/page_commands.hpp"

#include <nlohmann/json.hpp>

#include "framework/url.hpp"

namespace framework {

namespace {

const char invalid_message_text[] = "invalid command message";
const char invalid_key_text[] = "invalid invoke key";

// No command of any group is built into this framework: a call the authority lets through still
// finds nothing to run.
std::string answer_group_command(const CommandAddress& address, const CommandCaller& caller,
                                 const AccessAuthority* authority) {
  if (authority == nullptr || !authority->allows(*address.group, address.command, caller)) {
    return command_not_allowed_text(address.command);
  }
  return command_not_handled_text(address.command);
}

std::string answer_application_command(const CommandAddress& address, const CommandCaller& caller,
                                       const AccessAuthority* authority) {
  if (authority != nullptr && authority->grant().check_application_commands &&
      !authority->allows("", address.command, caller)) {
    return command_not_allowed_text(address.command);
  }
  return command_not_handled_text(address.command);
}

}  // namespace

CommandAddress parse_command_address(std::string_view address) {
  auto bar = address.find('|');
  if (bar == std::string_view::npos) return {std::nullopt, std::string(address)};
  return {std::string(address.substr(0, bar)), std::string(address.substr(bar + 1))};
}

std::string command_not_handled_text(std::string_view command) {
  return "Command " + std::string(command) + " not handled";
}

std::string answer_page_message(const PageMessage& message, std::string_view invoke_key,
                                const AccessAuthority* authority) {
  auto json = nlohmann::json::parse(message.json, nullptr, false);
  if (!json.is_object()) return invalid_message_text;
  auto key = json.find("key");
  auto address = json.find("address");
  if (key == json.end() || !key->is_string() || address == json.end() || !address->is_string()) {
    return invalid_message_text;
  }
  if (key->get_ref<const std::string&>() != invoke_key) return invalid_key_text;
  auto parsed = parse_command_address(address->get_ref<const std::string&>());
  if (parsed.group) return answer_group_command(parsed, message.caller, authority);
  return answer_application_command(parsed, message.caller, authority);
}

std::string page_origin(std::string_view address) {
  auto url = parse_url(address);
  if (!url || url->host.empty()) return "null";
  std::string origin = url->scheme + "://" + url->host;
  if (url->port) origin += ":" + std::to_string(*url->port);
  return origin;
}

}  // namespace framework

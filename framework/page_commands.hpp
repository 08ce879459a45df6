#pragma once

// How the framework answers a page's call of a host command. A page addresses a command to a
// group ("core:window|is_visible") or to no group ("greet", an application command). Calls to a
// group go to the access authority whether the group exists or not.

#include <optional>
#include <string>
#include <string_view>

#include "framework/access_control.hpp"
#include "framework/backend.hpp"

namespace framework {

struct CommandAddress {
  std::optional<std::string> group;  // nothing for an application command
  std::string command;
};

CommandAddress parse_command_address(std::string_view address);

// The rejection of an application command that nothing handles.
std::string command_not_handled_text(std::string_view command);

// The rejection text for one message. Messages are JSON objects {"key", "address", "args"}.
std::string answer_page_message(const PageMessage& message, std::string_view invoke_key,
                                const AccessAuthority* authority);

// The origin a page's address gives its calls ("http://localhost:8091"), "null" for addresses
// without a host.
std::string page_origin(std::string_view address);

}  // namespace framework

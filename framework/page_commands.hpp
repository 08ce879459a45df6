#pragma once

// How the framework answers a page's call of a host command. A page addresses a command to a
// group ("core:window|is_visible") or to no group ("greet", an application command). Calls to a
// group go to the access authority whether the group exists or not.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "framework/access_control.hpp"
#include "framework/backend.hpp"

namespace framework {

// What a page may put into one call, its address and the JSON text of its arguments together,
// in UTF-8 bytes. A larger call is refused before anything of it is converted or parsed.
inline constexpr std::size_t PAGE_CALL_MAX_BYTES = 1024 * 1024;
// The most of a page's text that an answer repeats.
inline constexpr std::size_t ANSWER_MAX_PAGE_BYTES = 1024;

inline constexpr std::string_view CALL_TOO_LARGE_TEXT = "command message too large";
inline constexpr std::string_view INVALID_MESSAGE_TEXT = "invalid command message";
inline constexpr std::string_view INVALID_KEY_TEXT = "invalid invoke key";
// For a call that arrives while the view moves to another document: it may come from either.
inline constexpr std::string_view NAVIGATING_TEXT = "command refused while the page navigates";

struct CommandAddress {
  std::optional<std::string> group;  // nothing for an application command
  std::string command;
};

CommandAddress parse_command_address(std::string_view address);

// The rejection of an application command that nothing handles.
std::string command_not_handled_text(std::string_view command);

// The rejection text for one call: too large, not of this run, or as the authority decides.
std::string answer_page_message(const PageMessage& message, std::string_view invoke_key,
                                const AccessAuthority* authority);

}  // namespace framework

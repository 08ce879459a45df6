/*
 * Turns one page call into the rejection text the page gets back. The checks run in a fixed order:
 * first the size against PAGE_CALL_MAX_BYTES, then the key against this run's invoke key, and only
 * then is the address split and the command judged. Any page text echoed back is at most
 * ANSWER_MAX_PAGE_BYTES long.
 */
#include "framework/page_commands.hpp"

namespace framework {

namespace {

bool is_continuation_byte(char c) {
  // A byte of the form 10xxxxxx continues a multi-byte UTF-8 character and can't start one.
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// At most ANSWER_MAX_PAGE_BYTES of the page's text, cut at the start of a UTF-8 character.
std::string page_text_for_answer(std::string_view text) {
  if (text.size() <= ANSWER_MAX_PAGE_BYTES) return std::string(text);
  // Since the text is longer than the limit, byte end exists. The loop steps back over
  // continuation bytes so the cut never splits a character: if byte 1024 continues a character
  // begun at byte 1023, the copy holds 1023 bytes.
  std::size_t end = ANSWER_MAX_PAGE_BYTES;
  while (end > 0 && is_continuation_byte(text[end])) --end;
  return std::string(text.substr(0, end)) + "...";
}

// No command of any group is built into this framework: a call the authority lets through still
// finds nothing to run.
std::string answer_group_command(const CommandAddress& address, const CommandCaller& caller,
                                 const AccessAuthority* authority) {
  // Without an authority, every group command is refused.
  if (authority == nullptr || !authority->allows(*address.group, address.command, caller)) {
    return command_not_allowed_text(page_text_for_answer(address.command));
  }
  return command_not_handled_text(page_text_for_answer(address.command));
}

std::string answer_application_command(const CommandAddress& address, const CommandCaller& caller,
                                       const AccessAuthority* authority) {
  // Application commands are checked only when the grant asks for it; without an authority they go
  // straight to the not-handled answer.
  if (authority != nullptr && authority->grant().check_application_commands &&
      !authority->allows("", address.command, caller)) {
    return command_not_allowed_text(page_text_for_answer(address.command));
  }
  return command_not_handled_text(page_text_for_answer(address.command));
}

}  // namespace

CommandAddress parse_command_address(std::string_view address) {
  // Splits at the first bar, so "a|b|c" gives group "a" and command "b|c"; with no bar the whole
  // text is an application command.
  auto bar = address.find('|');
  if (bar == std::string_view::npos) return {std::nullopt, std::string(address)};
  return {std::string(address.substr(0, bar)), std::string(address.substr(bar + 1))};
}

std::string command_not_handled_text(std::string_view command) {
  return "Command " + std::string(command) + " not handled";
}

std::string answer_page_message(const PageMessage& message, std::string_view invoke_key,
                                const AccessAuthority* authority) {
  if (message.address.size() + message.args.size() > PAGE_CALL_MAX_BYTES) {
    return std::string(CALL_TOO_LARGE_TEXT);
  }
  if (message.key != invoke_key) return std::string(INVALID_KEY_TEXT);
  auto parsed = parse_command_address(message.address);
  if (parsed.group) return answer_group_command(parsed, message.caller, authority);
  return answer_application_command(parsed, message.caller, authority);
}

}  // namespace framework

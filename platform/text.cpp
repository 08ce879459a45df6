#include "platform/text.hpp"

#include <array>
#include <cstdint>

namespace platform {

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at the start of `bytes`, or of its maximal invalid subpart
// (at least 1) with `valid` false.
std::size_t next_sequence(std::string_view bytes, bool& valid) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::uint8_t lead = byte(0);
  valid = false;
  if (lead < 0x80) {
    valid = true;
    return 1;
  }
  std::size_t length = 0;
  std::uint8_t second_low = 0x80;
  std::uint8_t second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) second_low = 0xA0;   // no overlong forms
    if (lead == 0xED) second_high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_low = 0x90;   // no overlong forms
    if (lead == 0xF4) second_high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 1;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= bytes.size()) return i;
    const std::uint8_t low = i == 1 ? second_low : 0x80;
    const std::uint8_t high = i == 1 ? second_high : 0xBF;
    if (byte(i) < low || byte(i) > high) return i;
  }
  valid = true;
  return length;
}

// The encodings of the White_Space code points.
constexpr std::array<std::string_view, 25> white_space = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

bool is_ascii_white_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// An ASCII byte is decided at once: a file padded with megabytes of line breaks is trimmed
// without a walk through the table for each of them.
std::size_t leading_white_space(std::string_view text) {
  if (text.empty()) return 0;
  if (static_cast<std::uint8_t>(text.front()) < 0x80)
    return is_ascii_white_space(text.front()) ? 1 : 0;
  for (auto space : white_space) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

// The last byte of a longer sequence is never ASCII.
std::size_t trailing_white_space(std::string_view text) {
  if (text.empty()) return 0;
  if (static_cast<std::uint8_t>(text.back()) < 0x80)
    return is_ascii_white_space(text.back()) ? 1 : 0;
  for (auto space : white_space) {
    if (text.ends_with(space)) return space.size();
  }
  return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    bool valid = false;
    const std::size_t length = next_sequence(bytes, valid);
    if (!valid) return false;
    bytes.remove_prefix(length);
  }
  return true;
}

std::string lossy_text(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    bool valid = false;
    const std::size_t length = next_sequence(bytes, valid);
    if (valid) {
      text.append(bytes.substr(0, length));
    } else {
      text.append(replacement_character);
    }
    bytes.remove_prefix(length);
  }
  return text;
}

std::string_view trim_whitespace(std::string_view text) {
  while (std::size_t length = leading_white_space(text)) text.remove_prefix(length);
  while (std::size_t length = trailing_white_space(text)) text.remove_suffix(length);
  return text;
}

}  // namespace platform

#pragma once

// A second, plain reading of UTF-8 (the table of well-formed byte sequences), kept apart from the
// platform's so that the harnesses can check one against the other.

#include <cstdint>
#include <optional>
#include <string_view>

namespace fuzz {

struct Decoded {
  char32_t code_point;
  std::size_t length;
};

// The well-formed sequence at the start of `bytes`, or nothing.
inline std::optional<Decoded> decode_first(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::uint8_t lead = b(0);
  if (lead < 0x80) return Decoded{lead, 1};
  std::size_t length;
  char32_t value;
  std::uint8_t low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return std::nullopt;
  }
  if (bytes.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint8_t lo = i == 1 ? low : 0x80;
    const std::uint8_t hi = i == 1 ? high : 0xBF;
    if (b(i) < lo || b(i) > hi) return std::nullopt;
    value = (value << 6) | (b(i) & 0x3F);
  }
  return Decoded{value, length};
}

inline bool well_formed(std::string_view bytes) {
  while (!bytes.empty()) {
    auto decoded = decode_first(bytes);
    if (!decoded) return false;
    bytes.remove_prefix(decoded->length);
  }
  return true;
}

inline bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// The code points of a well-formed text.
template <typename Visit>
void for_each_code_point(std::string_view bytes, Visit visit) {
  while (!bytes.empty()) {
    auto decoded = decode_first(bytes);
    if (!decoded) return;
    visit(decoded->code_point);
    bytes.remove_prefix(decoded->length);
  }
}

}  // namespace fuzz

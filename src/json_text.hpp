#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// Arrays and objects nested deeper than this are refused: the parser reads any depth, but
// copying, comparing and writing a value recurse once a level, and a probe result 100,000
// levels deep would exhaust the window thread's stack.
inline constexpr std::size_t JSON_MAX_DEPTH = 512;

// One JSON value with only JSON white space around it, or nothing. A text that begins with a
// UTF-8 byte-order mark is no JSON and is refused (the parser would skip it), and so is a value
// nested deeper than JSON_MAX_DEPTH.
std::optional<nlohmann::json> parse_json(std::string_view text);

// A page's JSON text, as parse_json reads it, except that an escaped lone surrogate ("\ud800"),
// which a script's string may hold and UTF-8 cannot, is read as U+FFFD.
std::optional<nlohmann::json> parse_page_json(std::string_view text);

// Compact JSON, object keys in ascending byte order, minimal escaping, non-ASCII unchanged.
std::string json_to_text(const nlohmann::json& value);

}  // namespace shell

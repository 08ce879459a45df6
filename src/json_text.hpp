#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace shell {

// One JSON value with only JSON white space around it, or nothing. A text that begins with a
// UTF-8 byte-order mark is no JSON and is refused (the parser would skip it).
std::optional<nlohmann::json> parse_json(std::string_view text);

// Compact JSON, object keys in ascending byte order, minimal escaping, non-ASCII unchanged.
std::string json_to_text(const nlohmann::json& value);

}  // namespace shell

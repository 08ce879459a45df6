#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace framework {

// A parsed absolute URL: its normal form and its parts.
struct Url {
  std::string href;  // normal form, e.g. "http://localhost:8091/"
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;
  std::string fragment;  // without "#"
  friend bool operator==(const Url&, const Url&) = default;
};

// An error of kind url with the parser's description when the text is no absolute URL.
platform::Result<Url> parse_url(std::string_view text);

}  // namespace framework

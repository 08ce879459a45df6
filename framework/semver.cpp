/*
 * Parses semantic version text into three unsigned 64-bit numbers and the pre-release and build
 * identifier lists. Build metadata is cut at the first '+' before the pre-release is sought at the
 * first '-', so a dash inside either part stays in it: "1.2.3-rc-1+b.007" gives pre-release
 * ["rc-1"] and build ["b", "007"]. Every error quotes the whole text and a reason.
 */
#include "framework/semver.hpp"

#include <limits>
#include <optional>

namespace framework {

namespace {

platform::Error invalid(std::string_view text, std::string_view why) {
  return platform::Error::message("invalid semantic version \"" + std::string(text) +
                                  "\": " + std::string(why));
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

bool all_digits(std::string_view text) {
  for (char c : text) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// A numeric identifier: "0", or digits without a leading zero.
bool is_numeric_identifier(std::string_view text) {
  // "0" passes, while "00", "01" and the empty text fail.
  return !text.empty() && all_digits(text) && (text.size() == 1 || text[0] != '0');
}

std::optional<std::uint64_t> to_number(std::string_view digits) {
  std::uint64_t value = 0;
  for (char c : digits) {
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Stops before value * 10 + digit would pass the uint64 maximum: 18446744073709551615 parses,
    // and one more fails.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view text) {
  // n dots give n + 1 parts, with empty ones kept: "1..2" gives "1", "", "2", and an empty text
  // gives one empty part, which callers reject as a bad core or an empty identifier.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-]; numeric ones in a pre-release carry no
// leading zero, build metadata allows them.
platform::Result<std::vector<std::string>> parse_identifiers(std::string_view whole,
                                                             std::string_view text,
                                                             bool numeric_strict) {
  std::vector<std::string> identifiers;
  for (std::string_view part : split_dots(text)) {
    if (part.empty()) return platform::fail(invalid(whole, "empty identifier"));
    for (char c : part) {
      if (!is_identifier_char(c)) return platform::fail(invalid(whole, "invalid character"));
    }
    // Only all-digit parts are held to the numeric rule, so "01" fails in a pre-release while
    // "01a" passes.
    if (numeric_strict && all_digits(part) && !is_numeric_identifier(part)) {
      return platform::fail(invalid(whole, "leading zero in a numeric identifier"));
    }
    identifiers.emplace_back(part);
  }
  return identifiers;
}

}  // namespace

platform::Result<SemanticVersion> parse_semver(std::string_view text) {
  std::string_view rest = text;
  std::string_view build;
  if (std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    build = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    if (build.empty()) return platform::fail(invalid(text, "empty build metadata"));
  }
  std::string_view pre;
  // A flag rather than a test of pre for emptiness, so that "1.0.0-" is still parsed and fails
  // with an empty identifier.
  bool has_pre = false;
  if (std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    pre = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    has_pre = true;
  }

  std::vector<std::string_view> core = split_dots(rest);
  if (core.size() != 3) return platform::fail(invalid(text, "expected major.minor.patch"));
  std::uint64_t numbers[3] = {};
  for (std::size_t i = 0; i < 3; ++i) {
    if (!is_numeric_identifier(core[i])) {
      return platform::fail(invalid(text, "invalid numeric version part"));
    }
    auto number = to_number(core[i]);
    if (!number) return platform::fail(invalid(text, "number too large"));
    numbers[i] = *number;
  }

  SemanticVersion version{numbers[0], numbers[1], numbers[2], {}, {}};
  if (has_pre) {
    auto identifiers = parse_identifiers(text, pre, true);
    if (!identifiers) return platform::fail(identifiers.error());
    version.pre_release = std::move(*identifiers);
  }
  // Empty build text was already refused, so this only means the text had no '+'.
  if (!build.empty()) {
    auto identifiers = parse_identifiers(text, build, false);
    if (!identifiers) return platform::fail(identifiers.error());
    version.build_metadata = std::move(*identifiers);
  }
  return version;
}

}  // namespace framework

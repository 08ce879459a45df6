#pragma once

// A matcher for POSIX extended regular expressions on every host. GoogleTest's own regular
// expressions are POSIX ones on Linux but a small dialect of its own on Windows (no bracket
// expressions, no groups, "." never matching a line break), so texts checked on both hosts go
// through std::regex with the POSIX grammar instead.

#include <gmock/gmock.h>

#include <regex>
#include <string>

namespace test_support {

MATCHER_P(ContainsExtendedRegex, pattern,
          std::string(negation ? "doesn't contain" : "contains") +
              " POSIX extended regular expression \"" + std::string(pattern) + "\"") {
  return std::regex_search(std::string(arg),
                           std::regex(std::string(pattern), std::regex::extended));
}

MATCHER_P(MatchesExtendedRegex, pattern,
          std::string(negation ? "doesn't match" : "matches") +
              " POSIX extended regular expression \"" + std::string(pattern) + "\"") {
  return std::regex_match(std::string(arg), std::regex(std::string(pattern), std::regex::extended));
}

}  // namespace test_support

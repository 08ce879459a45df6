// Texts that must not pass for JSON wherever the shell reads it (release manifests, the instance
// endpoint's body, the page probe's result).

#include "src/json_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(JsonTextBadInput, TextAfterTheValueIsRefusedEvenBehindANul) {
  const std::string refused[] = {
      "{}\0junk"s,
      "{\"buildId\":\"b\"}\0{\"buildId\":\"other\"}"s,
      "3\0"s,
      "\0"s,
      "\"a\0b\""s,
      "{} x"s,
      "\xEF\xBB\xBF{}"s,
      "{\"ready\":true"s,
  };
  for (const std::string& text : refused)
    EXPECT_FALSE(shell::parse_json(text).has_value()) << testing::PrintToString(text);
}

TEST(JsonTextBadInput, DeepNestingIsReadWithoutExhaustingTheStack) {
  const std::size_t depth = 100000;
  const std::string nested = std::string(depth, '[') + std::string(depth, ']');
  auto value = shell::parse_json(nested);
  ASSERT_TRUE(value.has_value());
  EXPECT_TRUE(value->is_array());
  EXPECT_FALSE(shell::parse_json(std::string(depth, '[')).has_value());
}

TEST(JsonTextBadInput, InvalidUtf8InAStringIsRefused) {
  for (const std::string& text : {"\"\xff\""s, "{\"files\":{\"a\xc3\":1}}"s, "\"\xed\xa0\x80\""s})
    EXPECT_FALSE(shell::parse_json(text).has_value()) << testing::PrintToString(text);
}

}  // namespace

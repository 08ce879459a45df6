// Texts that must not pass for JSON wherever the shell reads it (release manifests, the instance
// endpoint's body, the page probe's result).

#include "src/json_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

// The s suffix keeps each embedded NUL in the string, so parse_json sees the bytes after it; the
// rest cover a trailing word, bytes before the value and an unclosed object.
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

std::string nested(std::size_t levels, const std::string& inner = "") {
  std::string text;
  // Even levels open an object with key "a", odd ones an array, so nested(3) is {"a":[{"a":0}]}
  // and the closers mirror them in reverse.
  for (std::size_t i = 0; i < levels; ++i) text += i % 2 ? "[" : "{\"a\":";
  text += inner.empty() ? "0" : inner;
  for (std::size_t i = levels; i-- > 0;) text += i % 2 ? "]" : "}";
  return text;
}

TEST(JsonTextBadInput, NestingUpToTheLimitIsReadAndCanBeCopiedAndWritten) {
  auto value = shell::parse_json(nested(shell::JSON_MAX_DEPTH));
  ASSERT_TRUE(value.has_value());
  const nlohmann::json copy = *value;
  EXPECT_EQ(shell::json_to_text(copy), nested(shell::JSON_MAX_DEPTH));
}

TEST(JsonTextBadInput, DeeperNestingIsRefusedWithoutExhaustingTheStack) {
  // One hundred thousand levels, in closed, unclosed and wrapped forms, each expected to be
  // refused.
  const std::size_t depth = 100000;
  const std::string refused[] = {
      nested(shell::JSON_MAX_DEPTH + 1),
      std::string(depth, '[') + std::string(depth, ']'),
      std::string(depth, '['),
      "{\"files\":" + nested(depth) + "}",
  };
  for (const std::string& text : refused) {
    EXPECT_FALSE(shell::parse_json(text).has_value()) << text.substr(0, 40) << "...";
  }
}

TEST(JsonTextBadInput, BracketsInsideStringsDoNotCountAsNesting) {
  // Twice the limit of open brackets, held inside strings and keys; the third case ends its
  // innermost value with a string of closers and an escaped backslash.
  const std::string deep_text(shell::JSON_MAX_DEPTH * 2, '[');
  const std::string read[] = {
      "[\"" + deep_text + "\"]",
      "{\"" + deep_text + "\":\"\\\"" + deep_text + "\"}",
      nested(shell::JSON_MAX_DEPTH, "\"]]]}}}\\\\\""),
  };
  for (const std::string& text : read) {
    EXPECT_TRUE(shell::parse_json(text).has_value()) << text.substr(0, 40) << "...";
  }
}

TEST(JsonTextBadInput, InvalidUtf8InAStringIsRefused) {
  // Each string holds bytes that are not valid UTF-8, in a value and in a key.
  for (const std::string& text : {"\"\xff\""s, "{\"files\":{\"a\xc3\":1}}"s, "\"\xed\xa0\x80\""s})
    EXPECT_FALSE(shell::parse_json(text).has_value()) << testing::PrintToString(text);
}

}  // namespace

// A page's values reach the shell as the JSON text of script values, whose strings may hold lone
// surrogates; UTF-8 cannot, so the shell reads each one as U+FFFD.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "src/json_text.hpp"

namespace {

struct PageJsonCase {
  const char* name;
  std::string text;
  std::optional<std::string> written;  // the value as the record writes it; nothing: refused
};

void PrintTo(const PageJsonCase& c, std::ostream* out) {
  *out << c.name;
}

class PageJson : public testing::TestWithParam<PageJsonCase> {};

TEST_P(PageJson, ReadsLoneSurrogatesAsTheReplacementCharacter) {
  const PageJsonCase& c = GetParam();
  const auto value = shell::parse_page_json(c.text);
  ASSERT_EQ(value.has_value(), c.written.has_value());
  if (value) {
    EXPECT_EQ(shell::json_to_text(*value), *c.written);
  }
}

const std::string FFFD = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    Texts, PageJson,
    testing::Values(
        PageJsonCase{"lone_high", R"("\ud800")", "\"" + FFFD + "\""},
        PageJsonCase{"lone_low_between_text", R"("a\udc00b")", "\"a" + FFFD + "b\""},
        PageJsonCase{"upper_case_digits", R"("\uDBFF")", "\"" + FFFD + "\""},
        PageJsonCase{"pair_is_kept", R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},
        PageJsonCase{"high_before_another_escape", R"("\ud800\u0041")", "\"" + FFFD + "A\""},
        PageJsonCase{"high_before_a_pair", R"("\ud800\ud800\udc00")",
                     "\"" + FFFD + "\xF0\x90\x80\x80\""},
        PageJsonCase{"low_before_high", R"("\udc00\ud800")", "\"" + FFFD + FFFD + "\""},
        PageJsonCase{"high_at_the_end_of_the_text", R"("x\ud800")", "\"x" + FFFD + "\""},
        PageJsonCase{"in_a_key", R"({"\udfff":"\ud800"})", "{\"" + FFFD + "\":\"" + FFFD + "\"}"},
        // An escaped backslash before "ud800" is text, not an escape.
        PageJsonCase{"escaped_backslash_then_letters", R"("\\ud800")", R"("\\ud800")"},
        PageJsonCase{"after_an_escaped_quote", R"("\"\ud800")", "\"\\\"" + FFFD + "\""},
        PageJsonCase{"members_of_a_probe_result",
                     R"({"path":"/p","ready":true,"state":"\ud800","appearance":"x\udc00y"})",
                     R"({"appearance":"x)" + FFFD + R"(y","path":"/p","ready":true,"state":")" +
                         FFFD + "\"}"},
        // Everything else is read as parse_json reads it.
        PageJsonCase{"surrogate_escape_outside_a_string", R"(\ud800)", std::nullopt},
        PageJsonCase{"cut_escape", R"("\ud80")", std::nullopt},
        PageJsonCase{"raw_encoded_surrogate", "\"\xED\xA0\x80\"", std::nullopt},
        PageJsonCase{"text_after_the_value", R"("\ud800" x)", std::nullopt}),
    [](const testing::TestParamInfo<PageJsonCase>& info) { return std::string(info.param.name); });

TEST(PageJson, OtherJsonReadersStillRefuseALoneSurrogate) {
  EXPECT_FALSE(shell::parse_json(R"({"workspace":"\ud800"})").has_value());
}

}  // namespace

/*
 * Table tests for is_valid_utf8, lossy_text and trim_whitespace. A valid string has no overlong
 * forms, no surrogates, nothing above U+10FFFF and no cut-off sequence. lossy_text replaces each
 * maximal invalid subpart with one U+FFFD. A byte that can never start or continue a valid
 * sequence costs one replacement, while a truncated but valid prefix costs one in all.
 * trim_whitespace removes Unicode white space only at the two ends and leaves invalid bytes and
 * all other characters in place.
 */
#include "platform/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::is_valid_utf8;
using platform::lossy_text;
using platform::trim_whitespace;

// U+FFFD, the replacement character, in UTF-8.
const std::string fffd = "\xEF\xBF\xBD";

struct Utf8Case {
  const char* what;
  std::string bytes;
  bool valid;
};

TEST(Utf8Check, AcceptsWellFormedAndRefusesIllFormedSequences) {
  // ED 9F BF is U+D7FF, the last code point before the surrogates, and F4 8F BF BF is U+10FFFF.
  // One step past either is refused.
  const Utf8Case cases[] = {
      {"empty", "", true},
      {"ascii", "abc", true},
      {"two bytes", "\xC3\xA9", true},
      {"three bytes", "\xE2\x82\xAC", true},
      {"four bytes", "\xF0\x9D\x84\x9E", true},
      {"highest code point", "\xF4\x8F\xBF\xBF", true},
      {"last before surrogates", "\xED\x9F\xBF", true},
      {"nul inside", std::string("a\0b", 3), true},
      {"overlong two bytes", "\xC0\x80", false},
      {"overlong C1", "\xC1\xBF", false},
      {"overlong three bytes", "\xE0\x80\x80", false},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"F5 lead", "\xF5\x80\x80\x80", false},
      {"lone continuation", "\x80", false},
      {"truncated at end", "ab\xE2\x82", false},
      {"FF", "\xFF", false},
      {"continuation missing mid-text",
       "\xC3"
       "a",
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.what;
}

struct LossyCase {
  const char* what;
  std::string bytes;
  std::string text;
};

TEST(LossyText, ReplacesEachMaximalInvalidSubpartOnce) {
  // In the Unicode example, F1 80 80 is a valid prefix cut off by E1 and counts once; E1 80 is cut
  // off by C2 and counts once; C2 is cut off by b and counts once; each stray 80 or BF counts once
  // by itself. E0 needs A0 to BF next, so E0 80 AF is three separate replacements.
  const LossyCase cases[] = {
      {"valid text unchanged", "Daten \xE2\x82\xAC \xF0\x9D\x84\x9E",
       "Daten \xE2\x82\xAC \xF0\x9D\x84\x9E"},
      {"Unicode's example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + fffd + fffd + fffd + "b" + fffd + "c" + fffd + fffd + "d"},
      {"overlong: one per byte", "\xC0\xAF", fffd + fffd},
      {"overlong three bytes", "\xE0\x80\xAF", fffd + fffd + fffd},
      {"surrogate: one per byte", "\xED\xA0\x80", fffd + fffd + fffd},
      {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"truncated three-byte sequence at the end", "x\xE2\x82", "x" + fffd},
      {"truncated four-byte sequence before ascii",
       "\xF0\x9F\x98"
       "a",
       fffd + "a"},
      {"lone lead bytes", "\xC3\xC3", fffd + fffd},
      {"FE FF", "\xFE\xFF", fffd + fffd},
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_text(c.bytes), c.text) << c.what;
}

TEST(LossyText, AlwaysGivesValidUtf8) {
  std::string all_bytes;
  // Every byte value in order, twice over, so the output is shown to be valid for any byte in many
  // neighbourhoods.
  for (int i = 0; i < 256; ++i) all_bytes.push_back(static_cast<char>(i));
  EXPECT_TRUE(is_valid_utf8(lossy_text(all_bytes + all_bytes)));
}

TEST(TrimWhitespace, RemovesEveryListedWhiteSpaceCharacterAtBothEnds) {
  // ASCII controls, space, U+0085, U+00A0, U+1680, U+2000 to U+200A, the line and paragraph
  // separators, U+202F, U+205F and U+3000, each in UTF-8.
  const char* spaces[] = {"\t",           "\n",           "\v",
                          "\f",           "\r",           " ",
                          "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80",
                          "\xE2\x80\x80", "\xE2\x80\x84", "\xE2\x80\x8A",
                          "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
                          "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (const char* space : spaces) {
    // Two copies at the start and one at the end show that trimming repeats and works at both
    // ends.
    const std::string text = std::string(space) + space + "C:\\ws" + space;
    EXPECT_EQ(trim_whitespace(text), "C:\\ws") << testing::PrintToString(space);
  }
}

struct TrimCase {
  const char* what;
  std::string text;
  std::string trimmed;
};

TEST(TrimWhitespace, KeepsEverythingElse) {
  // The byte-order mark, zero width space and Mongolian vowel separator are not white space here,
  // and an invalid byte stops trimming like any other character.
  const TrimCase cases[] = {
      {"CR LF after a path", "/home/r/ws\r\n", "/home/r/ws"},
      {"inner blanks", "  a b  ", "a b"},
      {"byte-order mark kept", "\xEF\xBB\xBF/ws\n", "\xEF\xBB\xBF/ws"},
      {"zero width space kept", "\xE2\x80\x8B/ws\xE2\x80\x8B", "\xE2\x80\x8B/ws\xE2\x80\x8B"},
      {"mongolian vowel separator kept",
       "\xE1\xA0\x8E"
       "a",
       "\xE1\xA0\x8E"
       "a"},
      {"quotes kept", " \"a\" ", "\"a\""},
      {"only white space", " \t\r\n\xE3\x80\x80", ""},
      {"empty", "", ""},
      {"invalid byte kept", "\xC2 a \xC2", "\xC2 a \xC2"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_whitespace(c.text), c.trimmed) << c.what;
}

}  // namespace

/*
 * Checks framework::parse_semver against valid texts, compared with the expected SemanticVersion
 * of major, minor and patch numbers, pre-release identifiers and build identifiers, and against
 * invalid texts, which must be refused with an error message that contains the text itself.
 */
#include "framework/semver.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using framework::parse_semver;
using framework::SemanticVersion;

struct ValidCase {
  const char* text;
  SemanticVersion expected;
};

class SemverValid : public testing::TestWithParam<ValidCase> {};

TEST_P(SemverValid, ParsesIntoItsParts) {
  auto parsed = parse_semver(GetParam().text);
  // The error's text is shown only when a valid text is refused, so the failure gives the parser's
  // reason.
  ASSERT_TRUE(parsed) << parsed.error().display();
  EXPECT_EQ(*parsed, GetParam().expected);
}

// The largest case is the greatest 64-bit unsigned value, which must parse as a major number; one
// more, 18446744073709551616, is in the invalid list and must be refused.
INSTANTIATE_TEST_SUITE_P(
    Versions, SemverValid,
    testing::Values(
        ValidCase{"0.6.3", {0, 6, 3, {}, {}}}, ValidCase{"0.0.0", {0, 0, 0, {}, {}}},
        ValidCase{"10.20.30", {10, 20, 30, {}, {}}},
        ValidCase{"1.0.0-alpha", {1, 0, 0, {"alpha"}, {}}},
        ValidCase{"1.0.0-alpha.1", {1, 0, 0, {"alpha", "1"}, {}}},
        ValidCase{"1.0.0-0.3.7", {1, 0, 0, {"0", "3", "7"}, {}}},
        ValidCase{"1.0.0-x.7.z.92", {1, 0, 0, {"x", "7", "z", "92"}, {}}},
        ValidCase{"1.0.0-x-y-z.--", {1, 0, 0, {"x-y-z", "--"}, {}}},
        // A pre-release identifier with letters may start with zero.
        ValidCase{"1.0.0-0alpha.01a", {1, 0, 0, {"0alpha", "01a"}, {}}},
        ValidCase{"1.0.0+20130313144700", {1, 0, 0, {}, {"20130313144700"}}},
        // Build metadata allows leading zeros and hyphens.
        ValidCase{"1.0.0+001.exp-sha.5114f85", {1, 0, 0, {}, {"001", "exp-sha", "5114f85"}}},
        ValidCase{"1.0.0-beta+exp.sha.5114f85", {1, 0, 0, {"beta"}, {"exp", "sha", "5114f85"}}},
        ValidCase{"1.0.0-rc.1+build.1-x", {1, 0, 0, {"rc", "1"}, {"build", "1-x"}}},
        ValidCase{"18446744073709551615.0.0",
                  {std::numeric_limits<std::uint64_t>::max(), 0, 0, {}, {}}}));

class SemverInvalid : public testing::TestWithParam<const char*> {};

TEST_P(SemverInvalid, IsRefused) {
  auto parsed = parse_semver(GetParam());
  ASSERT_FALSE(parsed) << GetParam();
  // The refused text must appear in the message, so a user can see what was wrong.
  EXPECT_NE(parsed.error().display().find(GetParam()), std::string::npos)
      << "the message names the text: " << parsed.error().display();
}

// Invalid texts cover missing or extra parts, leading zeros in numeric parts and numeric
// pre-release identifiers, empty identifiers, a trailing separator, characters outside letters,
// digits and hyphen, surrounding spaces, a prefix, signs, a second plus and an overflowing number.
INSTANTIATE_TEST_SUITE_P(Texts, SemverInvalid,
                         testing::Values("", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03",
                                         "1.2.3-", "1.2.3+", "1.2.3-01", "1.2.3-alpha.01",
                                         "1.2.3-alpha..1", "1.2.3-alpha.", "1.2.3+build..1",
                                         "1.2.3-+build", "1.2.3-al_pha", "1.2.3+b\xc3\xa9",
                                         " 1.2.3", "1.2.3 ", "v1.2.3", "1.2.-3", "-1.2.3", "1..3",
                                         "a.b.c", "1.2.3+a+b", "18446744073709551616.0.0"));

}  // namespace

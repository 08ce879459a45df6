/*
 * Checks find_option_value, which scans the whole argument list, program path included, for the
 * first argument that begins exactly with an option's prefix, and returns what follows unchanged.
 * The table covers absent and empty values, first-match rules, near misses in dashes, case and
 * position, and bytes that are not UTF-8. A separate test shows that WORKSPACE_OPTION follows the
 * same rule with its own prefix.
 */
#include "src/option_scan.hpp"

#include <gtest/gtest.h>

namespace {

struct ScanCase {
  const char* name;
  std::vector<std::string> arguments;
  // nullopt when no argument matches; an empty string when the match has nothing after "=".
  std::optional<std::string> expected;
};

class ConfigDirScan : public testing::TestWithParam<ScanCase> {};

TEST_P(ConfigDirScan, FindsTheFirstExactPrefix) {
  // optional comparison: an empty result equals only nullopt, and "" is a found value.
  EXPECT_EQ(shell::find_option_value(GetParam().arguments, shell::CONFIG_DIR_OPTION),
            GetParam().expected);
}

// The match is byte-wise and case-sensitive, and it must start at the first byte. An argument
// needs the "=" to count. A first empty value still wins over a later one. Odd bytes elsewhere do
// not stop the scan.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ConfigDirScan,
    testing::Values(
        ScanCase{"ProgramOnly", {"/opt/belvorin/BelvorinResearch"}, std::nullopt},
        ScanCase{"NoArgumentsAtAll", {}, std::nullopt},
        ScanCase{"Value", {"prog", "--config-dir=D:\\cfg"}, "D:\\cfg"},
        ScanCase{"ValueKeptUnchanged", {"prog", "--config-dir= ./a b/ "}, " ./a b/ "},
        ScanCase{"EmptyValueIsAValue", {"prog", "--config-dir="}, ""},
        ScanCase{"FirstMatchWins", {"prog", "--config-dir=A", "--config-dir=B"}, "A"},
        ScanCase{"EmptyFirstMatchStillWins", {"prog", "--config-dir=", "--config-dir=B"}, ""},
        ScanCase{"ProgramPathCounts", {"--config-dir=first", "--config-dir=B"}, "first"},
        ScanCase{
            "OtherArgumentsIgnored", {"prog", "--workspace=W", "x", "--config-dir=C", "y"}, "C"},
        ScanCase{"WithoutEquals", {"prog", "--config-dir", "D:\\cfg"}, std::nullopt},
        ScanCase{"OneDash", {"prog", "-config-dir=D:\\cfg"}, std::nullopt},
        ScanCase{"SlashInPlaceOfDashes", {"prog", "/config-dir=D:\\cfg"}, std::nullopt},
        ScanCase{"Capitals", {"prog", "--CONFIG-DIR=D:\\cfg"}, std::nullopt},
        ScanCase{"MixedCase", {"prog", "--Config-Dir=D:\\cfg"}, std::nullopt},
        ScanCase{"PrecededByText", {"prog", "x--config-dir=D:\\cfg"}, std::nullopt},
        ScanCase{"LeadingSpace", {"prog", " --config-dir=D:\\cfg"}, std::nullopt},
        ScanCase{"ShorterThanThePrefix", {"prog", "--config-dir", "--config-"}, std::nullopt},
        ScanCase{"InvalidUtf8ValueTakenAsGiven", {"prog", "--config-dir=\xff\xfe/x"}, "\xff\xfe/x"},
        ScanCase{"InvalidUtf8ArgumentIgnored", {"prog", "\xc0\xaf", "--config-dir=ok"}, "ok"}),
    [](const auto& info) { return info.param.name; });

TEST(WorkspaceScan, UsesTheSameRuleWithItsOwnPrefix) {
  std::vector<std::string> arguments{"prog", "--workspace", "--config-dir=C", "--workspace=W1",
                                     "--workspace=W2"};
  // The bare "--workspace" is passed over, so "W1" is found. The config-dir scan of the same list
  // is not affected.
  EXPECT_EQ(shell::find_option_value(arguments, shell::WORKSPACE_OPTION), "W1");
  EXPECT_EQ(shell::find_option_value(arguments, shell::CONFIG_DIR_OPTION), "C");
}

}  // namespace

/*
 * Checks the record texts from src/startup_diagnostics.hpp: the two fixed records and
 * shown_ready_text, which writes a ShownReadyReport as compact JSON with its eight keys in
 * ascending order. The page members are nlohmann::json values written with their own type, and
 * unset ones come out as null. Strings carry only the escapes JSON requires.
 */
#include "src/startup_diagnostics.hpp"

#include <gtest/gtest.h>

namespace {

using shell::ShownReadyReport;

TEST(StartupDiagnosticsRecord, ShortRecordsAreTheFixedTexts) {
  EXPECT_EQ(shell::HIDDEN_UNTIL_READY_RECORD,
            "{\"phase\":\"hidden-until-ready\",\"windowInitiallyVisible\":false}");
  // The lengths pin the exact text, so no trailing newline or space can hide in it.
  EXPECT_EQ(shell::HIDDEN_UNTIL_READY_RECORD.size(), 61u);
  EXPECT_EQ(shell::LOADING_TIMEOUT_RECORD,
            "{\"phase\":\"loading-timeout\",\"windowInitiallyVisible\":false}");
  EXPECT_EQ(shell::LOADING_TIMEOUT_RECORD.size(), 58u);
}

TEST(StartupDiagnosticsRecord, ShownReadyHasEightSortedMembersAndNoSpaces) {
  ShownReadyReport report;
  report.visible_before_ready = false;
  report.page = "/index.html";
  report.state = "ready";
  report.appearance = "dark";
  report.milliseconds_until_reveal = 1234;
  report.show_succeeded = true;
  EXPECT_EQ(shell::shown_ready_text(report),
            R"({"appearance":"dark","millisecondsUntilReveal":1234,"page":"/index.html",)"
            R"("phase":"shown-ready","showSucceeded":true,"state":"ready",)"
            R"("visibleBeforeReady":false,"windowInitiallyVisible":false})");
}

// Only the three scalar fields are set; page, state and appearance come out as null.
TEST(StartupDiagnosticsRecord, AbsentPageMembersAreNull) {
  ShownReadyReport report;
  report.visible_before_ready = true;
  report.milliseconds_until_reveal = 0;
  report.show_succeeded = false;
  EXPECT_EQ(shell::shown_ready_text(report),
            R"({"appearance":null,"millisecondsUntilReveal":0,"page":null,)"
            R"("phase":"shown-ready","showSucceeded":false,"state":null,)"
            R"("visibleBeforeReady":true,"windowInitiallyVisible":false})");
}

// Keys inside a copied object are sorted too, so {"b":1,"a":2} is written as {"a":2,"b":1}; the
// largest 64-bit unsigned value is written in full.
TEST(StartupDiagnosticsRecord, PageValuesAreCopiedAsTheyCame) {
  ShownReadyReport report;
  report.page = 7;
  report.state = nlohmann::json::array({true});
  report.appearance = nlohmann::json::object({{"b", 1}, {"a", 2}});
  report.milliseconds_until_reveal = 18446744073709551615u;
  EXPECT_EQ(shell::shown_ready_text(report),
            R"({"appearance":{"a":2,"b":1},"millisecondsUntilReveal":18446744073709551615,)"
            R"("page":7,"phase":"shown-ready","showSucceeded":false,"state":[true],)"
            R"("visibleBeforeReady":false,"windowInitiallyVisible":false})");
}

struct EscapeCase {
  std::string state;
  std::string written;
};

void PrintTo(const EscapeCase& c, std::ostream* os) {
  *os << c.written;
}

class StateEscaping : public ::testing::TestWithParam<EscapeCase> {};

// Searches for the whole member with the comma after it, since visibleBeforeReady always follows
// state, so a longer string cannot pass as a prefix.
TEST_P(StateEscaping, IsMinimal) {
  ShownReadyReport report;
  report.state = GetParam().state;
  std::string text = shell::shown_ready_text(report);
  std::string member = "\"state\":" + GetParam().written + ",";
  EXPECT_NE(text.find(member), std::string::npos) << text;
}

// Only the quote, the backslash and control characters below 0x20 are escaped, using the short
// forms where JSON has one. Slash, DEL and multi-byte UTF-8 pass through unchanged.
INSTANTIATE_TEST_SUITE_P(Cases, StateEscaping,
                         ::testing::Values(EscapeCase{"say \"ready\"", R"("say \"ready\"")"},
                                           EscapeCase{"two\nlines", R"("two\nlines")"},
                                           EscapeCase{"back\\slash", R"("back\\slash")"},
                                           EscapeCase{"\b\t\f\r", R"("\b\t\f\r")"},
                                           EscapeCase{std::string("\x01\x1f", 2),
                                                      R"("\u0001\u001f")"},
                                           EscapeCase{"a/b", R"("a/b")"},
                                           EscapeCase{"d\xC3\xA9j\xC3\xA0 \xE2\x9C\x93",
                                                      "\"d\xC3\xA9j\xC3\xA0 \xE2\x9C\x93\""},
                                           EscapeCase{"\x7f", "\"\x7f\""}));

}  // namespace

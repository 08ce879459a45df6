#include <gtest/gtest.h>

#include "src/app_file_sync.hpp"

namespace {

struct KeyCase {
  std::string key;
  bool retirable;
  friend void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.key; }
};

class RetirableKey : public testing::TestWithParam<KeyCase> {};

TEST_P(RetirableKey, OnlyPlainPageAndScriptNames) {
  EXPECT_EQ(shell::is_retirable_key(GetParam().key), GetParam().retirable) << GetParam().key;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, RetirableKey,
    testing::Values(KeyCase{"index.html", true}, KeyCase{"site.css", true},
                    KeyCase{"logo.svg", true}, KeyCase{"research_server.py", true},
                    KeyCase{"app.js", true}, KeyCase{"bundle.min.js", true},
                    // Extensions are exact and case-sensitive.
                    KeyCase{"INDEX.HTML", false}, KeyCase{"index.Html", false},
                    KeyCase{"data.json", false}, KeyCase{"index.htm", false},
                    KeyCase{"app.js.map", false}, KeyCase{"README", false},
                    KeyCase{"index.", false}, KeyCase{"html", false},
                    // Hidden names, even with a retirable extension.
                    KeyCase{".eslintrc.js", false}, KeyCase{".js", false}, KeyCase{".", false},
                    KeyCase{"..", false},
                    // More than one component, a root or a drive.
                    KeyCase{"scripts/setup.py", false}, KeyCase{"scripts\\setup.py", false},
                    KeyCase{"./index.html", false}, KeyCase{"/index.html", false},
                    KeyCase{"\\index.html", false}, KeyCase{"C:index.html", false},
                    KeyCase{"C:\\index.html", false}, KeyCase{"\\\\server\\share\\a.js", false},
                    KeyCase{"", false},
                    // A NUL would cut the path short at the file system.
                    KeyCase{std::string("inventory\0.py", 13), false},
                    KeyCase{std::string("page.html\0", 10), false}));

}  // namespace

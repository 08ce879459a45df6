#include <gtest/gtest.h>

#include "platform/env.hpp"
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

// The name an unfinished copy is written under: the sync recognises it, and it is never a
// file that a release dropped (the retirement rule refuses hidden names).
TEST(PartialCopyName, IsRecognisedAndNeverRetirable) {
  for (const std::uint64_t unique :
       {std::uint64_t{0}, std::uint64_t{0xfedcba9876543210}, ~std::uint64_t{0}}) {
    const std::string name = platform::partial_copy_name(unique);
    EXPECT_EQ(name.size(), platform::PARTIAL_COPY_PREFIX.size() + 16) << name;
    EXPECT_TRUE(platform::is_partial_copy_name(name)) << name;
    EXPECT_FALSE(shell::is_retirable_key(name)) << name;
  }
  EXPECT_EQ(platform::partial_copy_name(0xfedcba9876543210), ".belvorin-partial-fedcba9876543210");
}

}  // namespace

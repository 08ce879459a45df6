#include <gtest/gtest.h>

#include "src/workspace_resolution.hpp"

namespace {

struct VerbatimCase {
  std::string text;
  std::string root;
  friend void PrintTo(const VerbatimCase& c, std::ostream* os) { *os << c.text; }
};

class VerbatimPrefix : public testing::TestWithParam<VerbatimCase> {};

TEST_P(VerbatimPrefix, LeavesAnAbsolutePath) {
  EXPECT_EQ(shell::strip_verbatim_prefix(GetParam().text), GetParam().root);
}

// The bare prefix yields "", the same as empty input, and three stacked prefixes still leave
// C:\ws, so every leading repeat goes, not just one.
INSTANTIATE_TEST_SUITE_P(
    WindowsForms, VerbatimPrefix,
    testing::Values(VerbatimCase{R"(\\?\C:\Data\ws)", R"(C:\Data\ws)"},
                    VerbatimCase{R"(C:\ws)", R"(C:\ws)"},
                    VerbatimCase{R"(\\?\\\?\C:\ws)", R"(C:\ws)"},
                    VerbatimCase{R"(\\?\\\?\\\?\C:\ws)", R"(C:\ws)"},
                    // Only a leading prefix goes.
                    VerbatimCase{R"(C:\\?\ws)", R"(C:\\?\ws)"},
                    VerbatimCase{R"(\\?C:\ws)", R"(\\?C:\ws)"}, VerbatimCase{R"(\\?\)", ""},
                    VerbatimCase{"", ""},
                    // A share keeps its standard absolute form.
                    VerbatimCase{R"(\\?\UNC\server\share\ws)", R"(\\server\share\ws)"},
                    VerbatimCase{R"(\\?\\\?\UNC\server\share)", R"(\\server\share)"},
                    // "UNC\" is a share only right behind the prefix.
                    VerbatimCase{R"(UNC\server\share)", R"(UNC\server\share)"},
                    VerbatimCase{R"(\\server\share\ws)", R"(\\server\share\ws)"},
                    VerbatimCase{"/home/user/ws", "/home/user/ws"}));

}  // namespace

/*
 * Checks how the installed build id is read from app/release-manifest.json under an install
 * folder, and how manifest_files picks out the manifest's files member. Each parameterised case
 * writes the given manifest bytes, or no file at all, and expects installed_build_id to return the
 * buildId text only when the whole file is a single JSON object whose buildId is a string. Every
 * other shape, any parse failure, a missing file or a folder in the file's place gives the empty
 * string rather than an error.
 */
#include "src/release_manifest.hpp"

#include <gtest/gtest.h>

#include "src/workspace_resolution.hpp"
#include "tests/workspace/workspace_test_support.hpp"

namespace {

using namespace workspace_testing;

struct BuildIdCase {
  std::string name;
  // This differs from the empty_file case, where a zero-byte file does exist.
  std::optional<std::string> manifest;  // nothing: no file
  std::string build_id;
  friend void PrintTo(const BuildIdCase& c, std::ostream* os) { *os << c.name; }
};

class InstalledBuildId : public testing::TestWithParam<BuildIdCase> {};

TEST_P(InstalledBuildId, IsTheStringMemberOrEmpty) {
  TemporaryFolder install;
  if (GetParam().manifest) write_bytes(install / "app/release-manifest.json", *GetParam().manifest);
  TestEnv env;
  EXPECT_EQ(shell::installed_build_id(env, install.path().string()), GetParam().build_id);
}

// The failing cases show the whole file must be exactly one JSON value with only JSON white space
// around it: a leading byte-order mark, text after the object or a second value all give "". A
// present but empty buildId also gives "", the same as a missing one.
INSTANTIATE_TEST_SUITE_P(
    Manifests, InstalledBuildId,
    testing::Values(BuildIdCase{"string", R"({"buildId":"2026.12-r4","files":{}})", "2026.12-r4"},
                    BuildIdCase{"surrounded_by_json_white_space", " \r\n\t{\"buildId\":\"b\"}\n ",
                                "b"},
                    BuildIdCase{"empty_string", R"({"buildId":""})", ""},
                    BuildIdCase{"number", R"({"buildId":42})", ""},
                    BuildIdCase{"null", R"({"buildId":null})", ""},
                    BuildIdCase{"missing_member", R"({"files":{}})", ""},
                    BuildIdCase{"top_level_array", R"([{"buildId":"b"}])", ""},
                    BuildIdCase{"byte_order_mark", "\xEF\xBB\xBF{\"buildId\":\"b\"}", ""},
                    BuildIdCase{"trailing_text", R"({"buildId":"b"} x)", ""},
                    BuildIdCase{"two_values", R"({"buildId":"b"}{})", ""},
                    BuildIdCase{"not_json", "buildId=b", ""},
                    BuildIdCase{"invalid_utf8", "{\"buildId\":\"b\xFF\"}", ""},
                    BuildIdCase{"empty_file", "", ""}, BuildIdCase{"no_file", std::nullopt, ""}),
    [](const auto& info) { return info.param.name; });

TEST(InstalledBuildId, FolderInPlaceOfTheManifestGivesEmpty) {
  TemporaryFolder install;
  fs::create_directories(install.path() / "app/release-manifest.json");
  TestEnv env;
  EXPECT_EQ(shell::installed_build_id(env, install.path().string()), "");
}

// A non-null result comes only from an object whose files member is itself an object; an array or
// string member, a top-level array and an absent parse result (nullopt) all give nullptr.
TEST(ManifestFiles, OnlyAnObjectCounts) {
  EXPECT_NE(shell::manifest_files(nlohmann::json::parse(R"({"files":{}})")), nullptr);
  EXPECT_EQ(shell::manifest_files(nlohmann::json::parse(R"({"files":["a.html"]})")), nullptr);
  EXPECT_EQ(shell::manifest_files(nlohmann::json::parse(R"({"files":"a.html"})")), nullptr);
  EXPECT_EQ(shell::manifest_files(nlohmann::json::parse(R"(["files"])")), nullptr);
  EXPECT_EQ(shell::manifest_files(std::nullopt), nullptr);
}

}  // namespace

// Release manifests that are huge, deeply nested, not UTF-8, with very many keys or with hostile
// keys, met by a real installed start: an unusable manifest counts as absent, a usable one is
// obeyed, and no key reaches a file outside the workspace.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "src/json_text.hpp"
#include "src/release_manifest.hpp"
#include "tests/bad_input/guarded_installation.hpp"

namespace {

using namespace bad_input;
using namespace std::string_literals;

// 104,857,600 bytes; a manifest this large is expected to count as absent whether installed or in
// the workspace.
constexpr std::size_t HUGE_BYTES = 100 * 1024 * 1024;
// One hundred thousand levels, past JSON_MAX_DEPTH in every case that uses it.
constexpr std::size_t DEEP_LEVELS = 100'000;
constexpr std::size_t MANY_KEYS = 100'000;

const std::string NEW_PAGE = "<html>new release";
// Stands for the site path in a manifest text; with_site swaps it in just before the bytes are
// written, as the temporary site path is only known at run time.
const std::string SITE_PLACEHOLDER = "{site}";

// A manifest of build "b" whose "files" holds the keys, with members added as raw JSON text.
std::string manifest(const std::vector<std::string>& keys, const std::string& more = "") {
  // Each key maps to an empty object; a repeated key collapses into one member.
  nlohmann::json files = nlohmann::json::object();
  for (const std::string& key : keys) files[key] = nlohmann::json::object();
  std::string text = nlohmann::json{{"buildId", "b"}, {"files", files}}.dump();
  // The extra members go in before the final brace: manifest({"index.html"}, "\"x\":1") gives
  // {"buildId":"b","files":{"index.html":{}},"x":1}.
  if (!more.empty()) text.insert(text.size() - 1, "," + more);
  return text;
}

std::string installed_release() {
  return manifest({"index.html"});
}
std::string last_release() {
  // The last release also listed old.html, which the new one drops, so a usable workspace manifest
  // retires it.
  return R"({"buildId":"old","files":{"index.html":{},"old.html":{}}})";
}

// The manifest's text up to its last member, a "notes" string that fills it to about `bytes`
// bytes, then the tail that closes it.
std::string padded(std::string text, std::size_t bytes, const std::string& tail) {
  text.reserve(bytes + tail.size());
  text += R"(,"notes":")";
  // bytes must exceed the text's length, as the subtraction is unsigned; the result is bytes plus
  // the tail's length long.
  text.append(bytes - text.size(), 'x');
  text += tail;
  return text;
}

std::string nested_arrays(std::size_t levels) {
  // nested_arrays(3) is "[[[]]]", three levels.
  return std::string(levels, '[') + std::string(levels, ']');
}

std::string nested_objects(std::size_t levels) {
  std::string text;
  text.reserve(levels * 6);
  // Each level adds 5 bytes here and 1 closer below, hence the reserve of 6 per level;
  // nested_objects(2) is {"a":{"a":{}}}, three levels counting the innermost {}.
  for (std::size_t i = 0; i < levels; ++i) text += R"({"a":)";
  text += "{}";
  text.append(levels, '}');
  return text;
}

// A manifest of build "b" whose "files" lists "index.html" and `count` numbered page names;
// written out directly, as building it as JSON would cost more than the start that reads it.
std::string many_keys(const char* stem, std::size_t count) {
  // Values are 0 rather than objects; the cases that expect the manifest to be obeyed show that
  // such values are accepted.
  std::string text = R"({"buildId":"b","files":{"index.html":0)";
  text.reserve(count * 20);
  char key[32];
  for (std::size_t i = 0; i < count; ++i) {
    // %05zu pads to five digits, so stem "f" and i 42 give ,"f00042.html":0, and 100,000 keys run
    // from 00000 to 99999.
    std::snprintf(key, sizeof key, R"(,"%s%05zu.html":0)", stem, i);
    text += key;
  }
  return text + "}}";
}

std::vector<std::string> with(std::vector<std::string> keys, const std::string& key) {
  keys.push_back(key);
  return keys;
}

// A name of exactly 255 bytes (the longest one a folder can hold) with a page extension.
const std::string LONGEST_NAME = std::string(250, 'n') + ".html";

// Keys that name something other than one plain name in the workspace, each a file-system
// reach beyond it if it were taken as a path.
std::vector<std::string> hostile_keys() {
  // Each case that uses these keys expects no file outside the workspace to change and only plain
  // names to be retired or copied.
  return {"../outside.html",
          "../../outside.html",
          "..\\outside.html",
          "..",
          "../",
          "./../outside.html",
          "sub/../../outside.html",
          SITE_PLACEHOLDER + "/outside.html",
          "/outside.html",
          "\\outside.html",
          "C:outside.html",
          "C:\\outside.html",
          "C:/outside.html",
          "c:..\\outside.html",
          "\\\\server\\share\\outside.html",
          "//server/share/outside.html",
          "\\\\?\\C:\\outside.html",
          "sub/inner.html",
          "sub\\inner.html",
          "a\0.html"s,
          "\0../outside.html"s,
          "inner.html\0/../../outside.html"s,
          "",
          ".",
          std::string(300, 'n') + ".html",
          std::string(100'000, 'n') + ".html"};
}

// Files of these names exist in the workspace, so that only the key rules keep them in place.
std::vector<std::string> hostile_key_files() {
  // Names a hostile key could land on if it were split or cut short: "a\0.html" cut at its NUL is
  // "a", and "inner.html\0/../../outside.html" is "inner.html".
  return {"a",          "..\\outside.html", "C:outside.html", "sub\\inner.html", "sub/inner.html",
          "inner.html", LONGEST_NAME};
}

std::string with_site(std::string text, const std::string& site) {
  // Replaces every occurrence, searching again from the start after each swap.
  for (std::size_t at; (at = text.find(SITE_PLACEHOLDER)) != std::string::npos;) {
    text.replace(at, SITE_PLACEHOLDER.size(), site);
  }
  return text;
}

struct ManifestCase {
  std::string name;
  std::function<std::string()> installed;    // the installed manifest's bytes
  std::function<std::string()> workspace;    // the workspace's manifest, of the last release
  std::vector<std::string> workspace_files;  // beside index.html, old.html and notes.txt
  // The expected build id of the launch; empty when the installed manifest counts as absent.
  std::string build_id;
  bool obeyed;  // the installed manifest's "files" chooses what is copied
  // Names expected in the workspace's retirement folders.
  std::set<std::string> retired;
  // gtest prints the case as its name alone.
  friend void PrintTo(const ManifestCase& c, std::ostream* os) { *os << c.name; }
};

class BadManifest : public GuardedInstallation, public testing::WithParamInterface<ManifestCase> {};

// Writes the installed app and a workspace of the last release, starts with that workspace as an
// override, then checks the outcome and that everything outside the workspace is unchanged.
TEST_P(BadManifest, GivesTheDefinedOutcomeAndTouchesNothingOutsideTheWorkspace) {
  const ManifestCase& c = GetParam();
  // The installed bytes after substitution, kept to compare with the workspace copy byte for byte.
  const std::string installed = with_site(c.installed(), site.string());
  write_bytes(app / "release-manifest.json", installed);
  write_bytes(app / "index.html", NEW_PAGE);
  // Listed in no case's installed "files" except behind a NUL, so it reaches the workspace only
  // when that manifest is not obeyed.
  write_bytes(app / "extra.js", "shipped but not listed");
  write_bytes(workspace / "release-manifest.json", with_site(c.workspace(), site.string()));
  std::vector<std::string> kept = {"index.html", "old.html", "notes.txt"};
  kept.insert(kept.end(), c.workspace_files.begin(), c.workspace_files.end());
  for (const std::string& name : kept) write_bytes(workspace / name, "kept " + name);
  // An override, so the workspace path is also written to the remembered file under the config
  // folder outside the site.
  env.arguments.push_back("--workspace=" + workspace.string());
  // Snapshot taken after the test's own writes, so only what prepare does can differ.
  const TreeState before = outside_the_workspace();

  auto launch = prepare();

  ASSERT_TRUE(launch) << launch.error().display();
  EXPECT_EQ(launch->build_id, c.build_id);
  EXPECT_EQ(launch->workspace_root, fs::canonical(workspace).string());
  // The setup script gets the path as given, while the launch root is canonical.
  EXPECT_EQ(setup_root(), workspace.string());
  EXPECT_EQ(read_bytes(workspace / "index.html"), NEW_PAGE);
  EXPECT_TRUE(read_bytes(workspace / "release-manifest.json") == installed)
      << "the workspace copy of the manifest is not the installed one";
  // Present only when the installed manifest counts as absent.
  EXPECT_EQ(fs::exists(workspace / "extra.js"), !c.obeyed);
  EXPECT_EQ(retired_names(), c.retired);
  for (const std::string& name : kept) {
    // index.html was overwritten and retired names were moved, so neither keeps its "kept" text.
    if (name == "index.html" || c.retired.contains(name)) continue;
    EXPECT_EQ(read_bytes(workspace / name), "kept " + name) << testing::PrintToString(name);
  }
  EXPECT_EQ(outside_the_workspace(), before);
}

INSTANTIATE_TEST_SUITE_P(
    OnDisk, BadManifest,
    testing::Values(
        // Installed manifests that are usable as deep as the limit or with very many keys.
        ManifestCase{"files_value_nested_to_the_depth_limit",
                     [] {
                       // The top level and "files" are two levels, the value's innermost {} one.
                       return R"({"buildId":"b","files":{"index.html":)" +
                              nested_objects(shell::JSON_MAX_DEPTH - 3) + "}}";
                     },
                     last_release,
                     {},
                     "b",
                     true,
                     {"old.html"}},
        ManifestCase{"installed_manifest_with_100000_keys",
                     [] { return many_keys("f", MANY_KEYS); },
                     last_release,
                     {},
                     "b",
                     true,
                     {"old.html"}},
        // Installed manifests that count as absent: everything is copied, nothing retired.
        ManifestCase{"files_value_nested_one_level_beyond_the_limit",
                     [] {
                       // One level past the previous case: two outer levels plus JSON_MAX_DEPTH -
                       // 1 from nested_objects make JSON_MAX_DEPTH + 1.
                       return R"({"buildId":"b","files":{"index.html":)" +
                              nested_objects(shell::JSON_MAX_DEPTH - 2) + "}}";
                     },
                     last_release,
                     {},
                     "",
                     false,
                     {}},
        ManifestCase{
            "deeply_nested_arrays_in_an_ignored_member",
            [] { return manifest({"index.html"}, "\"tree\":" + nested_arrays(DEEP_LEVELS)); },
            last_release,
            {},
            "",
            false,
            {}},
        ManifestCase{"deeply_nested_objects_as_a_files_value",
                     [] {
                       // 100,001 levels below "index.html".
                       return R"({"buildId":"b","files":{"index.html":)" +
                              nested_objects(DEEP_LEVELS) + "}}";
                     },
                     last_release,
                     {},
                     "",
                     false,
                     {}},
        ManifestCase{
            "valid_manifest_of_100_mb",
            [] { return padded(R"({"buildId":"b","files":{"index.html":{}})", HUGE_BYTES, "\"}"); },
            last_release,
            {},
            "",
            false,
            {}},
        ManifestCase{"unterminated_deep_nesting",
                     [] {
                       // The arrays opened here are never closed, so the text ends inside the
                       // value.
                       return R"({"buildId":"b","files":{"index.html":{}},"t":)" +
                              std::string(DEEP_LEVELS, '[');
                     },
                     last_release,
                     {},
                     "",
                     false,
                     {}},
        ManifestCase{"deeply_nested_files_array",
                     [] { return R"({"buildId":"b","files":)" + nested_arrays(DEEP_LEVELS) + "}"; },
                     last_release,
                     {},
                     "",
                     false,
                     {}},
        ManifestCase{"invalid_utf8_in_an_ignored_member",
                     [] { return manifest({"index.html"}, "\"note\":\"caf\xE9\""); },
                     last_release,
                     {},
                     "",
                     false,
                     {}},
        ManifestCase{"invalid_utf8_in_the_build_id",
                     [] {
                       // The byte spliced into the build id leaves the text not UTF-8, so even an
                       // otherwise complete manifest yields an empty build id.
                       return R"({"buildId":"b)"
                              "\xC3"
                              R"(","files":{"index.html":{}}})";
                     },
                     last_release,
                     {},
                     "",
                     false,
                     {}},
        ManifestCase{"overlong_encoded_separator_in_a_key",
                     [] {
                       // Bytes that are not valid UTF-8 sit inside a key that begins with "..":
                       // the manifest counts as absent, and the install's escaped.html must stay
                       // as it is.
                       return R"({"buildId":"b","files":{"index.html":{},"..)"
                              "\xC0\xAF"
                              R"(escaped.html":{}}})";
                     },
                     last_release,
                     {},
                     "",
                     false,
                     {}},
        ManifestCase{"encoded_surrogate_in_a_key",
                     [] {
                       // Like the escaped form in the next case, these bytes make the key invalid
                       // and the manifest absent.
                       return R"({"buildId":"b","files":{"index.html":{},")"
                              "\xED\xA0\x80"
                              R"(":{}}})";
                     },
                     last_release,
                     {},
                     "",
                     false,
                     {}},
        ManifestCase{"escaped_lone_surrogate_in_a_key",
                     [] { return R"({"buildId":"b","files":{"index.html":{},"\ud800.html":{}}})"; },
                     last_release,
                     {},
                     "",
                     false,
                     {}},
        ManifestCase{"nul_byte_in_the_text",
                     [] {
                       // The s suffix keeps the NUL after the closing brace, so the text has a
                       // byte after a complete value.
                       return R"({"buildId":"b","files":{"index.html":{}}})"
                              "\0"s;
                     },
                     last_release,
                     {},
                     "",
                     false,
                     {}},
        // Workspace manifests of the last release: only a usable one retires anything.
        ManifestCase{"workspace_manifest_dropping_100000_keys",
                     installed_release,
                     [] { return many_keys("w", MANY_KEYS); },
                     {"w00000.html", "w54321.html", "w99999.html"},
                     "b",
                     true,
                     {"w00000.html", "w54321.html", "w99999.html"}},
        ManifestCase{"workspace_manifest_of_100_mb",
                     installed_release,
                     [] {
                       // The last release with its closing brace cut off, then padded to
                       // HUGE_BYTES; the installed manifest is still obeyed, but nothing is
                       // retired.
                       return padded(last_release().substr(0, last_release().size() - 1),
                                     HUGE_BYTES, "\"}");
                     },
                     {},
                     "b",
                     true,
                     {}},
        ManifestCase{"workspace_manifest_not_utf8",
                     installed_release,
                     [] {
                       // Without a usable workspace manifest old.html stays, although the
                       // installed one no longer lists it.
                       return R"({"files":{"old.html":{},"caf)"
                              "\xE9"
                              R"(.html":{}}})";
                     },
                     {},
                     "b",
                     true,
                     {}},
        ManifestCase{
            "workspace_manifest_unterminated_deep_nesting",
            installed_release,
            [] { return R"({"files":{"old.html":{}},"t":)" + std::string(DEEP_LEVELS, '{'); },
            {},
            "b",
            true,
            {}},
        ManifestCase{"workspace_manifest_deeply_nested_files_value",
                     installed_release,
                     [] { return R"({"files":{"old.html":)" + nested_objects(DEEP_LEVELS) + "}}"; },
                     {},
                     "b",
                     true,
                     {}},
        // Hostile keys: separators, "..", roots, drives, shares, NUL, overlong names.
        ManifestCase{"hostile_keys_dropped_by_the_release_retire_only_plain_names",
                     installed_release,
                     [] { return manifest(with(with(hostile_keys(), "old.html"), LONGEST_NAME)); },
                     hostile_key_files(),
                     "b",
                     true,
                     {"old.html", LONGEST_NAME}},
        ManifestCase{"hostile_installed_keys_allow_nothing_beyond_plain_names",
                     [] {
                       // Besides the hostile keys, "../escaped.html" points at the sentinel beside
                       // the app folder and "extra.js\0" differs from extra.js only after a NUL;
                       // neither may be copied, so extra.js stays absent and the sentinel
                       // unchanged.
                       return manifest(
                           with(with(with(hostile_keys(), "index.html"), "../escaped.html"),
                                "extra.js\0"s));
                     },
                     last_release,
                     hostile_key_files(),
                     "b",
                     true,
                     {"old.html"}}),
    [](const auto& info) { return info.param.name; });

// The reader's size limit is inclusive: a manifest of exactly RELEASE_MANIFEST_MAX_BYTES is read,
// and one a byte longer is none.
TEST(ReleaseManifestSize, ManifestAtTheLimitIsReadOneByteMoreIsNone) {
  test_support::TemporaryFolder folder;
  workspace_testing::TestEnv env;
  const std::string path = folder / "release-manifest.json";
  const std::string head = R"({"buildId":"b","notes":")";
  const std::string tail = "\"}";
  std::string text = head + tail;
  // Inserts enough x's to make the text exactly RELEASE_MANIFEST_MAX_BYTES long, keeping it a
  // valid object with buildId "b".
  text.insert(head.size(), shell::RELEASE_MANIFEST_MAX_BYTES - text.size(), 'x');
  write_bytes(path, text);
  EXPECT_EQ(shell::manifest_build_id(shell::read_release_manifest(env, path)), "b");

  // One more x inside the string keeps the JSON valid, so size alone makes the difference.
  text.insert(head.size(), "x");
  write_bytes(path, text);
  EXPECT_FALSE(shell::read_release_manifest(env, path).has_value());
}

}  // namespace

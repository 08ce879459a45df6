/*
 * Tests shell::sync_app_files, which brings an installed application folder (source, "app") into a
 * workspace (target, "ws") under the rule of release-manifest.json files. The fixture runs the
 * sync against a TestEnv whose fixed clock, recorded copies, renames, opens and flushes,
 * unreadable set and injected errors let each test see what the sync did as well as the resulting
 * file tree. The cases cover which entries are copied or skipped, how entries dropped from a
 * release move into .retired-app/<clock>, server-owned files that are copied only when absent,
 * special files, links and partial copies left behind.
 */
#include "src/app_file_sync.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <functional>

#include "tests/support/call_within.hpp"
#include "tests/support/special_files.hpp"
#include "tests/workspace/workspace_test_support.hpp"

namespace {

using namespace workspace_testing;
using test_support::CALL_DEADLINE;
using test_support::call_within;
using test_support::make_fifo;
using test_support::make_socket_file;
using test_support::mode_of;
using testing::ElementsAre;
using testing::IsEmpty;
using Tree = std::map<std::string, std::string>;

// The value the env clock reports. retired() names the retirement folder after it, so a retiring
// sync writes below .retired-app/<CLOCK> unless a test changes env.clock.
constexpr std::int64_t CLOCK = 1'765'000'000'123'456'700;

// Builds a minimal manifest with buildId "b" and a "files" object that maps each key to {}. For
// example, manifest({"a"}) dumps as {"buildId":"b","files":{"a":{}}}. nlohmann's default object
// keeps its keys sorted, so equal key sets always give equal text.
std::string manifest(std::initializer_list<std::string> keys) {
  nlohmann::json files = nlohmann::json::object();
  for (const std::string& key : keys) files[key] = nlohmann::json::object();
  return nlohmann::json{{"buildId", "b"}, {"files", files}}.dump();
}

// Each test gets its own temporary root, with app as the installation and ws as the workspace.
// install writes below app, put writes below ws, and workspace() reads back the whole ws tree.
class AppFileSync : public testing::Test {
 protected:
  AppFileSync() { env.clock = CLOCK; }

  void install(const Tree& files) {
    for (const auto& [path, bytes] : files) write_bytes(root.path() / "app" / path, bytes);
  }
  void put(const Tree& files) {
    for (const auto& [path, bytes] : files) write_bytes(root.path() / "ws" / path, bytes);
  }
  // Uses the members source and target as they stand at the time of the call, so a test may
  // reassign them first.
  platform::Status sync() { return shell::sync_app_files(env, source, target); }
  // The sync on a thread of its own: nothing when it has not returned by the deadline.
  std::optional<platform::Status> sync_within_deadline() {
    // An empty optional means the sync blocked, for example on reading a FIFO, rather than
    // failing.
    return call_within(CALL_DEADLINE, [this] { return sync(); });
  }
  Tree workspace() const { return file_tree(root.path() / "ws"); }
  fs::path retired(std::int64_t n = CLOCK) const {
    return root.path() / "ws/.retired-app" / std::to_string(n);
  }

  // root is declared before source and target, so it is built first, as their initialisers need.
  TemporaryFolder root;
  TestEnv env;
  std::string source = root / "app";
  std::string target = root / "ws";
};

TEST_F(AppFileSync, FirstStartCopiesTheManifestAndTheListedEntries) {
  const std::string m = manifest({"index.html", "static"});
  install({{"release-manifest.json", m},
           {"index.html", "<html>"},
           {"static/app.js", "js"},
           {"static/deep/site.css", "css"},
           {"unlisted.py", "not shipped"}});
  // The target is a nested folder that does not exist yet, so the sync has to create the folders
  // above it.
  target = root / "ws/nested/workspace";

  ASSERT_TRUE(sync());

  EXPECT_EQ(file_tree(target), (Tree{{"release-manifest.json", m},
                                     {"index.html", "<html>"},
                                     {"static/app.js", "js"},
                                     {"static/deep/site.css", "css"}}));
  // A first start has no workspace manifest to compare with, so nothing is retired.
  EXPECT_FALSE(fs::exists(fs::path(target) / ".retired-app"));
}

TEST_F(AppFileSync, UnchangedSecondStartCopiesAndRetiresNothingButReadsEverything) {
  install({{"release-manifest.json", manifest({"index.html", "static"})},
           {"index.html", "<html>"},
           {"static/app.js", "js"}});
  ASSERT_TRUE(sync());
  const Tree first = workspace();
  // Clearing the records makes the checks below see only what the second sync did.
  env.copies.clear();
  env.opened.clear();

  ASSERT_TRUE(sync());

  // Equal contents mean no copy and no rename.
  EXPECT_THAT(env.copies, IsEmpty());
  EXPECT_THAT(env.renames, IsEmpty());
  EXPECT_EQ(workspace(), first);
  EXPECT_FALSE(fs::exists(root.path() / "ws/.retired-app"));
  // Change detection reads both sides of every eligible file.
  for (const char* file : {"index.html", "static/app.js", "release-manifest.json"}) {
    EXPECT_THAT(env.opened, testing::Contains(root / (std::string("app/") + file)));
    EXPECT_THAT(env.opened, testing::Contains(root / (std::string("ws/") + file)));
  }
}

TEST_F(AppFileSync, LocalChangeIsReplacedAndTheUsersOwnFilesStay) {
  install({{"release-manifest.json", manifest({"index.html"})}, {"index.html", "<html>"}});
  // The edited index.html is listed, so it is replaced. notes.txt and results/ are not listed, so
  // they are never touched.
  put({{"index.html", "edited"}, {"notes.txt", "mine"}, {"results/a.csv", "1,2"}});

  ASSERT_TRUE(sync());

  EXPECT_EQ(workspace()["index.html"], "<html>");
  EXPECT_EQ(workspace()["notes.txt"], "mine");
  EXPECT_EQ(workspace()["results/a.csv"], "1,2");
}

TEST_F(AppFileSync, UpgradeRetiresOnlyPlainPageAndScriptFiles) {
  put({{"release-manifest.json",
        manifest({"old.html", "scripts/old.py", "old.json", "OLD.HTML", ".old.js", "OLDNAME",
                  "gone.js", "folder.js", "index.html"})},
       {"old.html", "page"},
       {"scripts/old.py", "script"},
       {"old.json", "data"},
       {"OLD.HTML", "caps"},
       {".old.js", "hidden"},
       {"OLDNAME", "plain"},
       {"folder.js/inside.txt", "in a folder"},
       {"index.html", "v1"}});
  install({{"release-manifest.json", manifest({"index.html"})}, {"index.html", "v2"}});

  ASSERT_TRUE(sync());

  const Tree after = workspace();
  EXPECT_EQ(after.count("old.html"), 0u);
  EXPECT_EQ(read_bytes(retired() / "old.html"), "page");
  for (const char* kept :
       {"scripts/old.py", "old.json", "OLD.HTML", ".old.js", "OLDNAME", "folder.js/inside.txt"}) {
    EXPECT_EQ(after.count(kept), 1u) << kept;
  }
  EXPECT_EQ(file_tree(retired()), (Tree{{"old.html", "page"}}));
  EXPECT_EQ(after.at("index.html"), "v2");
}

TEST_F(AppFileSync, KeyDifferingOnlyInCaseFromAKeptKeyIsRetired) {
  // Keys are compared by their exact letters. Page.html is missing from the new manifest even
  // though page.html is present, so it is retired.
  put({{"release-manifest.json", manifest({"Page.html", "page.html"})},
       {"Page.html", "old capitalised"},
       {"page.html", "old"}});
  install({{"release-manifest.json", manifest({"page.html"})}, {"page.html", "new"}});

  ASSERT_TRUE(sync());

  EXPECT_EQ(read_bytes(retired() / "Page.html"), "old capitalised");
  EXPECT_EQ(workspace().count("Page.html"), 0u);
  EXPECT_EQ(workspace().at("page.html"), "new");
}

// The file system would read such a key only up to its NUL, so a key that the installed release
// dropped would move a file that the manifest never listed.
TEST_F(AppFileSync, KeyHoldingANulRetiresNothing) {
  // The explicit lengths keep the NUL inside each key: 20 + 1 + 3 = 24 and 5 + 1 + 5 = 11.
  put({{"release-manifest.json",
        manifest({std::string("dicom-inventory.json\0.py", 24), std::string("notes\0.html", 11)})},
       {"dicom-inventory.json", "the researcher's inventory"},
       {"notes", "own notes"}});
  install({{"release-manifest.json", manifest({"index.html"})}, {"index.html", "i"}});

  ASSERT_TRUE(sync());

  EXPECT_EQ(workspace().at("dicom-inventory.json"), "the researcher's inventory");
  EXPECT_EQ(workspace().at("notes"), "own notes");
  EXPECT_FALSE(fs::exists(root.path() / "ws/.retired-app"));
}

TEST_F(AppFileSync, EmptyFilesObjectAllowsOnlyTheManifestAndRetiresEveryQualifyingKey) {
  // A files object with no keys lists nothing. The manifest alone is copied, the installed a.html
  // and d.css are not, and the workspace's dropped a.html and b.js are retired, while c.txt, not
  // being a page or script, stays.
  const std::string m = R"({"files":{}})";
  put({{"release-manifest.json", manifest({"a.html", "b.js", "c.txt"})},
       {"a.html", "a"},
       {"b.js", "b"},
       {"c.txt", "c"}});
  install({{"release-manifest.json", m}, {"a.html", "new a"}, {"d.css", "d"}});

  ASSERT_TRUE(sync());

  EXPECT_EQ(file_tree(retired()), (Tree{{"a.html", "a"}, {"b.js", "b"}}));
  EXPECT_EQ(workspace(), (Tree{{"release-manifest.json", m},
                               {"c.txt", "c"},
                               {".retired-app/" + std::to_string(CLOCK) + "/a.html", "a"},
                               {".retired-app/" + std::to_string(CLOCK) + "/b.js", "b"}}));
}

struct UnusableManifestCase {
  std::string name;
  // std::nullopt means the installation has no manifest at all.
  std::optional<std::string> manifest;
  friend void PrintTo(const UnusableManifestCase& c, std::ostream* os) { *os << c.name; }
};

class UnusableSourceManifest : public AppFileSync,
                               public testing::WithParamInterface<UnusableManifestCase> {};

// Without a usable installed manifest every installed entry is copied, including .hidden and
// extra/, and the workspace's dropped old.html is not retired.
TEST_P(UnusableSourceManifest, AllowsEveryEntryAndRetiresNothing) {
  put({{"release-manifest.json", manifest({"old.html"})}, {"old.html", "old"}});
  Tree installed = {{"index.html", "i"}, {"extra/x.js", "x"}, {".hidden", "h"}};
  if (GetParam().manifest) installed["release-manifest.json"] = *GetParam().manifest;
  install(installed);

  ASSERT_TRUE(sync());

  Tree expected = installed;
  expected["old.html"] = "old";
  // When no manifest is installed, nothing replaces the workspace's own manifest.
  if (!GetParam().manifest) expected["release-manifest.json"] = manifest({"old.html"});
  EXPECT_EQ(workspace(), expected);
  EXPECT_FALSE(fs::exists(root.path() / "ws/.retired-app"));
}

// Each case is a manifest text that the sync must reject: a leading byte order mark, text after
// the JSON, text that is not JSON, a byte invalid in UTF-8, no "files" key, "files" as an array,
// or a top-level array.
INSTANTIATE_TEST_SUITE_P(
    Manifests, UnusableSourceManifest,
    testing::Values(UnusableManifestCase{"missing", std::nullopt},
                    UnusableManifestCase{"byte_order_mark", "\xEF\xBB\xBF" + manifest({"a"})},
                    UnusableManifestCase{"trailing_text", manifest({"a"}) + " trailing"},
                    UnusableManifestCase{"not_json", "files: a"},
                    UnusableManifestCase{"invalid_utf8", "{\"files\":{\"\xFF\":1}}"},
                    UnusableManifestCase{"without_files", R"({"buildId":"b"})"},
                    UnusableManifestCase{"files_array", R"({"files":["index.html"]})"},
                    UnusableManifestCase{"top_level_array", R"([{"files":{}}])"}),
    [](const auto& info) { return info.param.name; });

TEST_F(AppFileSync, UnusableWorkspaceManifestRetiresNothing) {
  // With the workspace manifest unusable, there is no list of earlier keys, so old.html stays. The
  // installed manifest still replaces the workspace one.
  put({{"release-manifest.json", "\xEF\xBB\xBF" + manifest({"old.html"})}, {"old.html", "old"}});
  install({{"release-manifest.json", manifest({"index.html"})}, {"index.html", "i"}});

  ASSERT_TRUE(sync());

  EXPECT_EQ(workspace().at("old.html"), "old");
  EXPECT_EQ(workspace().at("release-manifest.json"), manifest({"index.html"}));
  EXPECT_FALSE(fs::exists(root.path() / "ws/.retired-app"));
}

TEST_F(AppFileSync, NamesAreMatchedExactly) {
  // The installed manifest itself is always copied. Of the listed keys only static2 matches an
  // entry, and that folder is copied whole.
  install({{"release-manifest.json", manifest({"Index.html", "static/app.js", "static2"})},
           {"index.html", "i"},
           {"static/app.js", "a"},
           {"static2/x.js", "x"}});

  ASSERT_TRUE(sync());

  // A key in other letter case allows nothing, nor does a key holding a separator.
  EXPECT_EQ(workspace(),
            (Tree{{"release-manifest.json", manifest({"Index.html", "static/app.js", "static2"})},
                  {"static2/x.js", "x"}}));
}

TEST_F(AppFileSync, SubFolderManifestGovernsItsOwnLevel) {
  const std::string top = manifest({"plugins", "bare"});
  const std::string inner = manifest({"keep.js"});
  // plugins has a manifest on both sides, so only keep.js is copied and the dropped
  // plugins/dropped.js is retired into plugins/.retired-app. bare has no installed manifest, so
  // its unusable workspace manifest retires nothing.
  put({{"plugins/release-manifest.json", manifest({"keep.js", "dropped.js"})},
       {"plugins/dropped.js", "old plugin"},
       {"bare/release-manifest.json", "not json"},
       {"bare/stale.js", "stale"}});
  install({{"release-manifest.json", top},
           {"plugins/release-manifest.json", inner},
           {"plugins/keep.js", "k"},
           {"plugins/skip.js", "s"},
           {"bare/one.js", "1"},
           {"bare/sub/two.js", "2"}});

  ASSERT_TRUE(sync());

  const Tree after = workspace();
  EXPECT_EQ(after.count("plugins/skip.js"), 0u);
  EXPECT_EQ(after.at("plugins/keep.js"), "k");
  EXPECT_EQ(after.at("plugins/release-manifest.json"), inner);
  EXPECT_EQ(
      read_bytes(root.path() / "ws/plugins/.retired-app" / std::to_string(CLOCK) / "dropped.js"),
      "old plugin");
  // A folder without a manifest of its own is copied whole; nothing in it is retired.
  EXPECT_EQ(after.at("bare/one.js"), "1");
  EXPECT_EQ(after.at("bare/sub/two.js"), "2");
  EXPECT_EQ(after.at("bare/stale.js"), "stale");
  EXPECT_FALSE(fs::exists(root.path() / "ws/.retired-app"));
}

struct ServerOwnedCase {
  std::string name;
  std::string path;  // relative to both sides
  // When true, the second sync finds a folder at the path instead of a file.
  bool present_as_folder;
  friend void PrintTo(const ServerOwnedCase& c, std::ostream* os) { *os << c.name; }
};

class ServerOwnedFiles : public AppFileSync, public testing::WithParamInterface<ServerOwnedCase> {};

// A server-owned name is copied while it is absent. Once something stands there, whether a file
// with other bytes or a folder, the sync leaves it alone.
TEST_P(ServerOwnedFiles, AreCopiedOnceAndNeverReplaced) {
  const std::string& path = GetParam().path;
  install({{path, "installed"}});

  ASSERT_TRUE(sync());
  EXPECT_EQ(workspace().at(path), "installed");

  // Stands in for the server writing its own version after the first sync.
  fs::remove(root.path() / "ws" / path);
  if (GetParam().present_as_folder) {
    fs::create_directories(root.path() / "ws" / path);
  } else {
    put({{path, "the server's own"}});
  }
  ASSERT_TRUE(sync());
  if (GetParam().present_as_folder) {
    EXPECT_TRUE(fs::is_directory(root.path() / "ws" / path));
  } else {
    EXPECT_EQ(workspace().at(path), "the server's own");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, ServerOwnedFiles,
    testing::Values(ServerOwnedCase{"inventory", "dicom-inventory.json", false},
                    ServerOwnedCase{"series_index", "dicom-series-index.json", false},
                    ServerOwnedCase{"inventory_as_folder", "dicom-inventory.json", true},
                    ServerOwnedCase{"index_in_sub_folder", "data/dicom-series-index.json", false},
                    ServerOwnedCase{"index_as_folder_in_sub_folder", "data/dicom-series-index.json",
                                    true}),
    [](const auto& info) { return info.param.name; });

TEST_F(AppFileSync, OtherJsonFilesAreReplaced) {
  // Only the exact server-owned names are protected, so a name that merely begins with one is
  // replaced like any other file.
  install({{"dicom-inventory.json.bak", "installed"}});
  put({{"dicom-inventory.json.bak", "local"}});
  ASSERT_TRUE(sync());
  EXPECT_EQ(workspace().at("dicom-inventory.json.bak"), "installed");
}

TEST_F(AppFileSync, UnreadableInstalledFileIsSkippedUnlessItsCopyIsReadable) {
  install({{"missing-copy.js", "a"}, {"unreadable-copy.js", "b"}});
  put({{"unreadable-copy.js", "old"}});
  // missing-copy.js cannot be read and has no workspace copy, so it is skipped. unreadable-copy.js
  // cannot be read on either side, so the old copy stays. Either way nothing is copied.
  env.unreadable = {source + "/missing-copy.js", source + "/unreadable-copy.js",
                    target + "/unreadable-copy.js"};

  ASSERT_TRUE(sync());

  EXPECT_THAT(env.copies, IsEmpty());
  EXPECT_EQ(workspace().count("missing-copy.js"), 0u);
  EXPECT_EQ(workspace().at("unreadable-copy.js"), "old");
}

// The workspace bytes are equal, yet the copy cannot be read to confirm that, so the file is
// copied again.
TEST_F(AppFileSync, UnreadableWorkspaceCopyOfAReadableFileIsReplaced) {
  install({{"a.js", "new"}});
  put({{"a.js", "new"}});
  env.unreadable = {target + "/a.js"};
  ASSERT_TRUE(sync());
  EXPECT_THAT(env.copies, ElementsAre(std::pair(source + "/a.js", target + "/a.js")));
}

// linked is a link to a folder and dangling is a link to nothing in the installation. Neither
// appears in the workspace, while the real folder behind linked is copied normally.
TEST_F(AppFileSync, LinkToAFolderTakesTheFilePath) {
  install({{"real/x.js", "x"}});
  fs::create_directory_symlink(root.path() / "app/real", root.path() / "app/linked");
  fs::create_symlink(root.path() / "app/nowhere", root.path() / "app/dangling");

  ASSERT_TRUE(sync());
  // Neither is entered or copied: reading them fails and there is no copy to compare with.
  EXPECT_FALSE(fs::exists(root.path() / "ws/linked"));
  EXPECT_FALSE(fs::exists(root.path() / "ws/dangling"));
  EXPECT_EQ(workspace().at("real/x.js"), "x");

  // A readable copy makes the sync attempt the copy, whose failure ends it.
  put({{"linked", "a file"}});
  // Copying linked fails with a system error and leaves the workspace file as it was.
  auto failed = sync();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), platform::ErrorKind::system);
  EXPECT_EQ(read_bytes(root.path() / "ws/linked"), "a file");
}

// The first sync retires a.html under CLOCK. The second drops b.html with the clock at
// -5'000'000'000, before 1970, and b.html lands in a folder named 0, so each sync leaves its own
// folder.
TEST_F(AppFileSync, EachRetiringSyncLeavesItsOwnFolderAndAnEarlyClockGivesZero) {
  put({{"release-manifest.json", manifest({"a.html", "b.html"})}, {"a.html", "a"}});
  install({{"release-manifest.json", manifest({"b.html"})}, {"b.html", "b"}});
  ASSERT_TRUE(sync());

  // The next release drops b.html as well; the clock now stands before 1970.
  install({{"release-manifest.json", manifest({})}});
  env.clock = -5'000'000'000;
  ASSERT_TRUE(sync());

  EXPECT_EQ(file_tree(retired()), (Tree{{"a.html", "a"}}));
  EXPECT_EQ(file_tree(retired(0)), (Tree{{"b.html", "b"}}));
  std::vector<std::string> folders;
  for (const auto& entry : fs::directory_iterator(root.path() / "ws/.retired-app")) {
    folders.push_back(entry.path().filename().string());
  }
  std::sort(folders.begin(), folders.end());
  EXPECT_THAT(folders, ElementsAre("0", std::to_string(CLOCK)));
}

// The sync never deletes anything: a name already taken in the retirement folder sends the file
// on to the next N that is free for it.
TEST_F(AppFileSync, RetiredFileNeverReplacesAnEarlierOneAndTakesTheNextFreeN) {
  // a.html is already taken in the folders CLOCK and CLOCK + 100, while b.html is free under
  // CLOCK.
  put({{"release-manifest.json", manifest({"a.html", "b.html"})},
       {"a.html", "current"},
       {"b.html", "b"},
       {".retired-app/" + std::to_string(CLOCK) + "/a.html", "earlier"},
       {".retired-app/" + std::to_string(CLOCK + 100) + "/a.html", "earlier still"}});
  install({{"release-manifest.json", manifest({})}});

  ASSERT_TRUE(sync());

  EXPECT_EQ(read_bytes(retired() / "a.html"), "earlier");
  EXPECT_EQ(read_bytes(retired(CLOCK + 100) / "a.html"), "earlier still");
  // Tracing a.html: CLOCK is taken, CLOCK + 100 is taken, and CLOCK + 200 is the first free name,
  // so the file lands there. b.html keeps the first try.
  EXPECT_EQ(read_bytes(retired(CLOCK + 200) / "a.html"), "current");
  EXPECT_EQ(read_bytes(retired() / "b.html"), "b");
  EXPECT_EQ(workspace().count("a.html"), 0u);
}

// When every folder the sync tries already holds the name, the file stays where it is and the sync
// fails: passing over it would report a retirement that did not happen.
TEST_F(AppFileSync, RetirementWithoutAFreeNameFailsAndKeepsTheFile) {
  put({{"release-manifest.json", manifest({"a.html"})}, {"a.html", "current"}});
  install({{"release-manifest.json", manifest({})}});
  // Fills the folders CLOCK, CLOCK + 100, up to CLOCK + 99900 with a.html. The test expects that
  // the next name, CLOCK + 100000, is never created.
  constexpr int TRIED = 1000;
  for (int i = 0; i < TRIED; ++i) write_bytes(retired(CLOCK + 100 * i) / "a.html", "earlier");

  auto failed = sync();

  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(),
            "No retirement folder has room left for " + target + "/a.html");
  EXPECT_EQ(workspace().at("a.html"), "current");
  EXPECT_FALSE(fs::exists(retired(CLOCK + 100 * TRIED)));
}

// What stands at a release file's place in the workspace is replaced as an entry; whatever it
// leads to outside keeps its bytes and mode, and nothing blocks.
struct EntryCase {
  std::string name;
  // Builds whatever stands at the entry path, possibly pointing into the outside folder.
  std::function<void(const fs::path& entry, const fs::path& outside)> make;
  friend void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }
};

class EntryAtAReleaseFilePlace : public AppFileSync,
                                 public testing::WithParamInterface<EntryCase> {};

// The release's app.js must replace the entry as a regular file with mode 0755 and without writing
// through it. The outside tree and its 0600 file must stay unchanged, and the sync must finish
// within the deadline.
TEST_P(EntryAtAReleaseFilePlace, IsReplacedByTheReleaseFileAndNothingOutsideChanges) {
  const fs::path outside = root.path() / "outside";
  write_bytes(outside / "own.js", "the user's own copy");
  // owner_read plus owner_write is mode 0600, which is checked again after the sync.
  fs::permissions(outside / "own.js", fs::perms::owner_read | fs::perms::owner_write);
  write_bytes(outside / "folder/kept.txt", "kept");
  install({{"release-manifest.json", manifest({"app.js", "dicom-inventory.json"})},
           {"app.js", "release"},
           {"dicom-inventory.json", "[]"}});
  fs::permissions(root.path() / "app/app.js", fs::perms(0755));
  fs::create_directories(root.path() / "ws");
  for (const char* name : {"app.js", "dicom-inventory.json"}) {
    GetParam().make(root.path() / "ws" / name, outside);
  }
  const Tree before = file_tree(outside);
  // The server's file counts as present when its metadata can be read, links followed.
  const fs::path inventory = root.path() / "ws/dicom-inventory.json";
  const bool inventory_present = fs::exists(inventory);
  // The entry type is recorded now, so that a present inventory can be shown to be left as it was.
  const fs::file_type inventory_entry = fs::symlink_status(inventory).type();

  auto synced = sync_within_deadline();

  ASSERT_TRUE(synced.has_value()) << "the sync still runs after " << CALL_DEADLINE.count() << " s";
  ASSERT_TRUE(*synced) << synced->error().display();
  const fs::path app_js = root.path() / "ws/app.js";
  // Reading a FIFO left in place would wait for a writer instead of failing.
  ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(app_js)));
  EXPECT_EQ(read_bytes(app_js), "release");
  EXPECT_EQ(mode_of(app_js), 0755u);
  EXPECT_EQ(file_tree(outside), before);
  EXPECT_EQ(mode_of(outside / "own.js"), 0600u);
  if (inventory_present) {
    EXPECT_EQ(fs::symlink_status(inventory).type(), inventory_entry) << "replaced though present";
  } else {
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(inventory)));
    EXPECT_EQ(read_bytes(inventory), "[]");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, EntryAtAReleaseFilePlace,
    testing::Values(EntryCase{"link_to_an_outside_file",
                              [](const fs::path& entry, const fs::path& outside) {
                                fs::create_symlink(outside / "own.js", entry);
                              }},
                    EntryCase{"hard_link_to_an_outside_file",
                              [](const fs::path& entry, const fs::path& outside) {
                                // Only app.js gets the hard link, so the inventory is absent in
                                // this case and is copied in.
                                if (entry.filename() == "app.js")
                                  fs::create_hard_link(outside / "own.js", entry);
                              }},
                    // A dangling link named like a server-owned file counts as absent: the copy
                    // replaces the link and makes nothing where it pointed.
                    EntryCase{"dangling_link",
                              [](const fs::path& entry, const fs::path& outside) {
                                fs::create_symlink(
                                    outside / ("made-by-nobody-" + entry.filename().string()),
                                    entry);
                              }},
                    EntryCase{"link_to_an_outside_folder",
                              [](const fs::path& entry, const fs::path& outside) {
                                // Only app.js gets the folder link, so the inventory is absent
                                // here too.
                                if (entry.filename() == "app.js")
                                  fs::create_symlink(outside / "folder", entry);
                              }},
                    EntryCase{"fifo",
                              [](const fs::path& entry, const fs::path&) { make_fifo(entry); }},
                    EntryCase{"socket", [](const fs::path& entry,
                                           const fs::path&) { make_socket_file(entry); }},
                    EntryCase{"link_to_a_device",
                              [](const fs::path& entry, const fs::path&) {
                                if (entry.filename() == "app.js")
                                  fs::create_symlink("/dev/zero", entry);
                              }}),
    [](const auto& info) { return info.param.name; });

// Of the three copies, only the two server-owned files are flushed.
TEST_F(AppFileSync, ServerOwnedFilesAloneReachTheDiskBeforeTheirName) {
  install({{"dicom-inventory.json", "[]"}, {"sub/dicom-series-index.json", "{}"}, {"app.js", "a"}});
  ASSERT_TRUE(sync());
  EXPECT_THAT(env.flushed_copies,
              testing::UnorderedElementsAre(target + "/dicom-inventory.json",
                                            target + "/sub/dicom-series-index.json"));
  EXPECT_EQ(env.copies.size(), 3u);
}

// A FIFO, socket or device in the installation would hold the start for good if it were read.
class SpecialInstalledFile : public AppFileSync, public testing::WithParamInterface<EntryCase> {};

// Each special entry at app/lib/app.js must end the sync with an error that names it, without
// blocking. The workspace copy must stay, or stay absent, as it was.
TEST_P(SpecialInstalledFile, EndsTheSyncWithAnErrorThatNamesIt) {
  install({{"index.html", "i"}});
  GetParam().make(root.path() / "app/lib/app.js", root.path() / "outside");
  // With a workspace copy the two differ; without one neither side can be read.
  for (const bool copy_in_the_workspace : {true, false}) {
    SCOPED_TRACE(copy_in_the_workspace ? "with a workspace copy" : "without a workspace copy");
    // Each pass starts without a workspace lib folder, whatever the previous pass left.
    fs::remove_all(root.path() / "ws/lib");
    if (copy_in_the_workspace) put({{"lib/app.js", "the workspace copy"}});

    auto synced = sync_within_deadline();

    ASSERT_TRUE(synced.has_value())
        << "the sync still runs after " << CALL_DEADLINE.count() << " s";
    ASSERT_FALSE(*synced);
    EXPECT_EQ(synced->error().display(),
              "Installed application file is not a regular file: " + source + "/lib/app.js");
    EXPECT_EQ(
        read_bytes(root.path() / "ws/lib/app.js"),
        copy_in_the_workspace ? std::optional<std::string>("the workspace copy") : std::nullopt);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, SpecialInstalledFile,
    testing::Values(EntryCase{"fifo",
                              [](const fs::path& entry, const fs::path&) { make_fifo(entry); }},
                    EntryCase{"socket", [](const fs::path& entry,
                                           const fs::path&) { make_socket_file(entry); }},
                    EntryCase{"link_to_a_device",
                              [](const fs::path& entry, const fs::path&) {
                                // create_symlink does not create parent folders, so lib is made
                                // first.
                                fs::create_directories(entry.parent_path());
                                fs::create_symlink("/dev/zero", entry);
                              }},
                    EntryCase{"link_to_a_fifo",
                              [](const fs::path& entry, const fs::path& outside) {
                                make_fifo(outside / "fifo");
                                fs::create_directories(entry.parent_path());
                                fs::create_symlink(outside / "fifo", entry);
                              }}),
    [](const auto& info) { return info.param.name; });

// A workspace manifest that is a FIFO or a link to /dev/zero counts as absent. old.html is not
// retired, the entry is replaced by the installed manifest, and not a single byte is read through
// it.
TEST_F(AppFileSync, WorkspaceManifestThatIsNoRegularFileCountsAsAbsent) {
  install({{"release-manifest.json", manifest({"index.html"})}, {"index.html", "i"}});
  put({{"old.html", "old"}});
  for (const char* kind : {"fifo", "device"}) {
    SCOPED_TRACE(kind);
    const fs::path manifest_path = root.path() / "ws/release-manifest.json";
    fs::remove(manifest_path);
    if (std::string(kind) == "fifo") {
      make_fifo(manifest_path);
    } else {
      fs::create_symlink("/dev/zero", manifest_path);
    }

    auto synced = sync_within_deadline();

    ASSERT_TRUE(synced.has_value())
        << "the sync still runs after " << CALL_DEADLINE.count() << " s";
    ASSERT_TRUE(*synced) << synced->error().display();
    EXPECT_EQ(workspace().at("old.html"), "old");
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(manifest_path)));
    EXPECT_EQ(read_bytes(manifest_path), manifest({"index.html"}));
    EXPECT_EQ(env.bytes_read[manifest_path.string()], 0u) << "read through the entry";
    // Clearing the count makes the device pass check only its own reads.
    env.bytes_read.clear();
  }
}

// A link to a folder where the release has a folder is the user's choice of place: the sync goes
// through it, as it goes into a real folder.
TEST_F(AppFileSync, LinkToAFolderAtAReleaseFolderPlaceIsFollowed) {
  // The sync writes app.js into the folder the link points to and leaves the link itself in place.
  install({{"static/app.js", "a"}});
  write_bytes(root.path() / "elsewhere/static/mine.txt", "mine");
  fs::create_directories(root.path() / "ws");
  fs::create_directory_symlink(root.path() / "elsewhere/static", root.path() / "ws/static");

  ASSERT_TRUE(sync());

  EXPECT_TRUE(fs::is_symlink(root.path() / "ws/static"));
  EXPECT_EQ(file_tree(root.path() / "elsewhere/static"),
            (Tree{{"app.js", "a"}, {"mine.txt", "mine"}}));
}

// What an interrupted copy left is removed by the next sync; only that.
struct LeftoverCase {
  std::string name;
  std::string entry;  // below the target folder
  std::function<void(const fs::path& at)> make;
  // The expected outcome: true when the sync must delete the entry.
  bool removed;
  friend void PrintTo(const LeftoverCase& c, std::ostream* os) { *os << c.name; }
};

class LeftoverOfACopy : public AppFileSync, public testing::WithParamInterface<LeftoverCase> {};

// Only a leftover whose name has a dot, the partial-copy prefix and exactly 16 lower-case hex
// digits is deleted. It must also be a regular file, sit in a folder the installation also has,
// and not be a name the installation ships.
TEST_P(LeftoverOfACopy, IsRemovedOnlyWhenItIsAPartialCopy) {
  const LeftoverCase& c = GetParam();
  install({{"release-manifest.json", manifest({"index.html", "sub"})},
           {"index.html", "i"},
           {"sub/a.js", "a"},
           {".belvorin-partial-00000000000000ff", "shipped by the release"}});
  const fs::path at = root.path() / "ws" / c.entry;
  fs::create_directories(at.parent_path());
  c.make(at);

  ASSERT_TRUE(sync());

  // symlink_status makes a link count as present, not as its target.
  EXPECT_EQ(fs::exists(fs::symlink_status(at)), !c.removed);
  EXPECT_EQ(workspace().at("index.html"), "i");
}

void partial_file(const fs::path& at) {
  write_bytes(at, "half of a cop");
}

INSTANTIATE_TEST_SUITE_P(
    Entries, LeftoverOfACopy,
    testing::Values(
        LeftoverCase{"partial_copy", ".belvorin-partial-0123456789abcdef", partial_file, true},
        LeftoverCase{"partial_copy_in_a_sub_folder", "sub/.belvorin-partial-fedcba9876543210",
                     partial_file, true},
        LeftoverCase{"name_the_installation_holds", ".belvorin-partial-00000000000000ff",
                     partial_file, false},
        LeftoverCase{"capital_digits", ".belvorin-partial-0123456789ABCDEF", partial_file, false},
        LeftoverCase{"fifteen_digits", ".belvorin-partial-0123456789abcde", partial_file, false},
        LeftoverCase{"seventeen_digits", ".belvorin-partial-0123456789abcdef0", partial_file,
                     false},
        LeftoverCase{"without_the_dot", "belvorin-partial-0123456789abcdef", partial_file, false},
        LeftoverCase{"link", ".belvorin-partial-0123456789abcdef",
                     [](const fs::path& at) { fs::create_symlink("index.html", at); }, false},
        LeftoverCase{"folder", ".belvorin-partial-0123456789abcdef",
                     [](const fs::path& at) { write_bytes(at / "mine.txt", "mine"); }, false},
        LeftoverCase{"in_a_folder_the_installation_lacks",
                     "elsewhere/.belvorin-partial-0123456789abcdef", partial_file, false}),
    [](const auto& info) { return info.param.name; });

// A second start's sync at the same time: the copy it writes holds a lock on its partial copy.
TEST_F(AppFileSync, APartialCopyThatAnotherCopyStillWritesIsLeftAlone) {
  install({{"index.html", "i"}});
  const fs::path partial = root.path() / "ws/.belvorin-partial-0123456789abcdef";
  write_bytes(partial, "half of a cop");
  {
    // Takes an exclusive flock as another sync's writer would. The sync run under the lock must
    // leave the file, and the sync run after close removes it.
    const int writer = ::open(partial.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);
    ASSERT_TRUE(sync());
    ::close(writer);
  }
  EXPECT_TRUE(fs::exists(partial));
  EXPECT_EQ(workspace().at("index.html"), "i");

  ASSERT_TRUE(sync());
  EXPECT_FALSE(fs::exists(partial));
}

TEST_F(AppFileSync, ErrorsComeBackUnchangedAndEndTheSync) {
  put({{"release-manifest.json", manifest({"a.html", "b.html"})},
       {"a.html", "a"},
       {"b.html", "b"}});
  install({{"release-manifest.json", manifest({})}, {"new.js", "n"}});
  const std::string retirement = retired().string();
  // The error is injected with code 13, and the sync must return an equal Error.
  const platform::Error error = platform::Error::system("Permission denied", 13);
  env.create_folder_errors.emplace(retirement, error);

  auto failed = sync();

  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), error);
  // Nothing after the failure ran: no key retired and no entry copied.
  EXPECT_THAT(env.renames, IsEmpty());
  EXPECT_THAT(env.copies, IsEmpty());
  EXPECT_EQ(workspace().count("new.js"), 0u);
}

TEST_F(AppFileSync, FailedCopyInASubFolderEndsTheWholeSync) {
  install({{"sub/a.js", "a"}});
  // A copy error deep in a sub folder is returned by the top-level call.
  env.copy_errors.emplace(target + "/sub/a.js", injected_error());
  auto failed = sync();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), injected_error());
}

TEST_F(AppFileSync, TargetThatCannotBeCreatedFailsAtOnce) {
  install({{"a.js", "a"}});
  env.create_folder_errors.emplace(target, injected_error());
  auto failed = sync();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), injected_error());
  // An empty open list shows the target is created before any file is read.
  EXPECT_THAT(env.opened, IsEmpty());
}

}  // namespace

/*
 * Exercises the Windows file operations of the default platform environment: canonical paths,
 * folder listings and which entries count as folders, and path queries. It also covers folder-tree
 * creation, whole-file and block reads, copying over files and links without leaving partial
 * copies, refusal of pipes and devices, file kinds, renames with and without replacement, removal
 * of partial copies, and append opening. Most tests work in their own TemporaryFolder. The link,
 * FIFO and device tests use fixtures made on the Linux side and reached through drive Z:.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>

#include "platform/env.hpp"
#include "platform/path_rules.hpp"
#include "platform/windows/wide_text.hpp"
#include "platform/windows/win32.hpp"
#include "platform/windows/windows_env.hpp"
#include "tests/support/call_within.hpp"
#include "tests/support/temporary_folder.hpp"
#include "tests/windows/windows_test_support.hpp"

namespace {

using test_support::CALL_DEADLINE;
using test_support::call_within;
using test_support::TemporaryFolder;

// Links, a FIFO and a link to /dev/zero made from the Linux side for this run (Wine cannot make
// links; under Wine a Unix FIFO is a pipe and /dev/zero a character device).
std::string copy_fixture(const std::string& name) {
  // BELVORIN_COPY_FIXTURE is a Linux path in the build tree; on_drive_z turns it into the Z: path
  // that Wine shows.
  return windows_test::on_drive_z(BELVORIN_COPY_FIXTURE) + "\\" + name;
}

// Collects the names in a folder that is_partial_copy_name picks out, so a test can check that a
// copy left nothing behind.
std::vector<std::string> partial_copies(const std::string& folder) {
  std::vector<std::string> names;
  const auto entries = platform::default_env().list_folder(folder).value();
  for (const auto& entry : entries) {
    if (platform::is_partial_copy_name(entry.name)) names.push_back(entry.name);
  }
  return names;
}

platform::Env& env() {
  return platform::default_env();
}

// The verbatim path prefix; the canonical form must carry it exactly once.
constexpr std::string_view verbatim = "\\\\?\\";

TEST(WindowsCanonicalPath, IsTheVerbatimFinalPathWithTheStoredLetterCase) {
  TemporaryFolder scratch;
  ASSERT_TRUE(env().create_folder_tree(scratch / "Work Space\\Déjà vu"));
  // Forward slashes, another letter case, a dot and a trailing separator all resolve away.
  const auto canonical = env().canonicalize_path(scratch.text() + "/work space/./déjà vu/");
  ASSERT_TRUE(canonical) << canonical.error().display();
  ASSERT_TRUE(canonical->starts_with(verbatim)) << *canonical;
  // Stripping one prefix must leave a plain path, so a doubled prefix fails the next check.
  const std::string root = canonical->substr(verbatim.size());
  EXPECT_FALSE(root.starts_with(verbatim));
  EXPECT_TRUE(root.ends_with("\\Work Space\\Déjà vu")) << root;
  EXPECT_TRUE(platform::windows_path::paths_equal(root, scratch / "Work Space\\Déjà vu"));
}

TEST(WindowsCanonicalPath, FailsForMissingAndEmptyPaths) {
  TemporaryFolder scratch;
  const auto missing = env().canonicalize_path(scratch / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), platform::ErrorKind::system);
  EXPECT_EQ(missing.error().code(), ERROR_FILE_NOT_FOUND);
  // An empty path fails as well, unlike create_folder_tree, which treats it as the current folder.
  EXPECT_FALSE(env().canonicalize_path(""));
}

TEST(WindowsFolderListing, MarksRealFoldersOnlyAndLeavesOutDots) {
  TemporaryFolder scratch;
  ASSERT_TRUE(env().create_folder_tree(scratch / "sub"));
  ASSERT_TRUE(env().write_file(scratch / "page.html", "x"));
  ASSERT_TRUE(env().write_file(scratch / "ünïcode.py", "y"));
  // A trailing separator is accepted, and the exact map below shows that no "." or ".." entries
  // are listed.
  const auto entries = env().list_folder(scratch.text() + "\\");
  ASSERT_TRUE(entries);
  std::map<std::string, bool> seen;
  for (const auto& entry : *entries) seen[entry.name] = entry.is_folder;
  EXPECT_EQ(seen, (std::map<std::string, bool>{
                      {"page.html", false}, {"sub", true}, {"ünïcode.py", false}}));
}

TEST(WindowsFolderListing, FailsForAMissingFolderAndGivesNothingForAnEmptyOne) {
  TemporaryFolder scratch;
  EXPECT_FALSE(env().list_folder(scratch / "missing"));
  // An existing empty folder succeeds with no entries, while the missing one fails.
  const auto empty = env().list_folder(scratch.text());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(WindowsFolderListing, OnlyDirectoriesThatAreNoNameSurrogatesAreFolders) {
  struct Case {
    DWORD attributes;
    DWORD tag;
    bool folder;
  };
  constexpr DWORD directory = FILE_ATTRIBUTE_DIRECTORY;
  constexpr DWORD reparse = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  // A directory without the reparse attribute is a folder. With that attribute, only the dedup tag
  // keeps it one; symlink, mount point and a zero tag do not. The two non-directories here are not
  // folders either.
  for (const Case& c : {Case{directory, 0, true}, Case{FILE_ATTRIBUTE_NORMAL, 0, false},
                        Case{FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_SYMLINK, false},
                        Case{reparse, IO_REPARSE_TAG_SYMLINK, false},
                        Case{reparse, IO_REPARSE_TAG_MOUNT_POINT, false}, Case{reparse, 0, false},
                        Case{reparse, IO_REPARSE_TAG_DEDUP, true}}) {
    EXPECT_EQ(platform::windows::is_real_folder(c.attributes, c.tag), c.folder)
        << std::hex << c.attributes << " " << c.tag;
  }
}

// Links made from the Linux side (Wine cannot create them). Metadata and reading follow a link.
TEST(WindowsFolderListing, ALinkToAFolderIsFollowedForMetadata) {
  const std::string fixture = windows_test::on_drive_z(BELVORIN_LINK_FIXTURE);
  // Followed, the link leads to a folder, so the path exists but is no file and cannot be read
  // whole.
  EXPECT_TRUE(env().path_exists(fixture + "\\link-to-folder"));
  EXPECT_FALSE(env().is_existing_file(fixture + "\\link-to-folder"));
  EXPECT_FALSE(env().read_whole_file(fixture + "\\link-to-folder"));
  EXPECT_TRUE(env().is_existing_file(fixture + "\\file.txt"));
}

// Wine lists a Unix link to a folder as a reparse point without a tag; Windows gives the tag.
TEST(WindowsFolderListing, ALinkToAFolderIsNoFolder) {
  const std::string fixture = windows_test::on_drive_z(BELVORIN_LINK_FIXTURE);
  const auto entries = env().list_folder(fixture);
  ASSERT_TRUE(entries) << entries.error().display();
  std::map<std::string, bool> seen;
  for (const auto& entry : *entries) seen[entry.name] = entry.is_folder;
  // The link lists as no folder even though path_exists follows it, while real-folder lists as
  // one.
  EXPECT_EQ(seen, (std::map<std::string, bool>{
                      {"file.txt", false}, {"link-to-folder", false}, {"real-folder", true}}));
}

TEST(WindowsPathQueries, TellFilesFoldersAndMissingPathsApart) {
  TemporaryFolder scratch;
  ASSERT_TRUE(env().create_folder_tree(scratch / "folder"));
  ASSERT_TRUE(env().write_file(scratch / "file", ""));
  struct Case {
    std::string path;
    bool exists;
    bool is_file;
  };
  for (const Case& c : {Case{scratch / "folder", true, false}, Case{scratch / "file", true, true},
                        Case{scratch / "missing", false, false}, Case{"", false, false}}) {
    EXPECT_EQ(env().path_exists(c.path), c.exists) << c.path;
    EXPECT_EQ(env().is_existing_file(c.path), c.is_file) << c.path;
  }
}

TEST(WindowsFolderTree, CreatesMissingParentsAndAcceptsExistingFolders) {
  TemporaryFolder scratch;
  // Mixed separators and a trailing one are kept as given; the next check looks for the tree using
  // backslashes only.
  const std::string deep = scratch / "a\\b/c\\";
  ASSERT_TRUE(env().create_folder_tree(deep));
  EXPECT_TRUE(env().path_exists(scratch / "a\\b\\c"));
  // Calling again on the existing tree, and on the scratch folder itself, succeeds instead of
  // failing as already present.
  EXPECT_TRUE(env().create_folder_tree(deep));
  EXPECT_TRUE(env().create_folder_tree(scratch.text()));
}

// An empty "--config-dir=" gives relative joins: the tree of "" is the current folder.
TEST(WindowsFolderTree, EmptyPathIsTheCurrentFolderAndSucceeds) {
  EXPECT_TRUE(env().create_folder_tree(""));
}

TEST(WindowsFolderTree, FailsWhereAFileStands) {
  TemporaryFolder scratch;
  ASSERT_TRUE(env().write_file(scratch / "taken", "file"));
  // A file at the path, or standing as one of its parents, makes the call fail rather than replace
  // the file.
  EXPECT_FALSE(env().create_folder_tree(scratch / "taken"));
  EXPECT_FALSE(env().create_folder_tree(scratch / "taken\\below"));
}

TEST(WindowsFiles, WriteTruncatesAndReadGivesTheBytesBack) {
  TemporaryFolder scratch;
  const std::string path = scratch / "données.bin";
  // The first content is longer and holds a NUL and a non-UTF-8 byte, so the shorter second write
  // must truncate rather than overwrite only its head.
  ASSERT_TRUE(env().write_file(path, std::string("a long first content\0\xff", 23)));
  // The CRLF in the second content must come back byte for byte, with no line-ending translation.
  ASSERT_TRUE(env().write_file(path, std::string("\xef\xbb\xbfshort\r\n", 10)));
  EXPECT_EQ(env().read_whole_file(path).value(), std::string("\xef\xbb\xbfshort\r\n", 10));
}

TEST(WindowsFiles, ReadingAMissingFileOrAFolderFails) {
  TemporaryFolder scratch;
  const auto missing = env().read_whole_file(scratch / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(missing.error().text().empty());
  // A folder exists but cannot be read as a file.
  EXPECT_FALSE(env().read_whole_file(scratch.text()));
  EXPECT_FALSE(env().open_for_reading(scratch / "missing"));
}

TEST(WindowsFiles, ReadsInBlocksUntilTheEnd) {
  TemporaryFolder scratch;
  // 100000 bytes exceed 24 buffers of 4096, so at least 25 reads return data before the loop ends.
  const std::string content(100000, 'k');
  ASSERT_TRUE(env().write_file(scratch / "big", content));
  auto file = env().open_for_reading(scratch / "big");
  ASSERT_TRUE(file);
  std::string read;
  char buffer[4096];
  for (;;) {
    const auto count = (*file)->read(buffer);
    ASSERT_TRUE(count);
    // A read of 0 bytes marks the end of the file; a failed read stops the test at once.
    if (*count == 0) break;
    read.append(buffer, *count);
  }
  EXPECT_EQ(read, content);
}

TEST(WindowsFiles, CopyReplacesAFileButNotAFolderAndLeavesNoPartialCopy) {
  TemporaryFolder scratch;
  ASSERT_TRUE(env().write_file((scratch / "from"), "new"));
  ASSERT_TRUE(env().write_file((scratch / "to"), "old content"));
  // Both flush modes must replace the content; the second pass copies over the result of the
  // first.
  for (const platform::Flush flush : {platform::Flush::no, platform::Flush::before_rename}) {
    ASSERT_TRUE(env().copy_file((scratch / "from"), (scratch / "to"), flush));
    EXPECT_EQ(env().read_whole_file((scratch / "to")).value(), "new");
  }
  ASSERT_TRUE(env().create_folder_tree((scratch / "folder")));
  // A folder as destination, a missing source and a folder as source all fail, and none of them
  // touches the earlier result.
  EXPECT_FALSE(env().copy_file((scratch / "from"), (scratch / "folder"), platform::Flush::no));
  EXPECT_FALSE(env().copy_file((scratch / "missing"), (scratch / "to"), platform::Flush::no));
  EXPECT_FALSE(env().copy_file((scratch / "folder"), (scratch / "to"), platform::Flush::no));
  EXPECT_EQ(env().read_whole_file((scratch / "to")).value(), "new");
  // No partial copy is left in the scratch folder, nor in the target folder by the failed copy
  // onto it.
  EXPECT_TRUE(partial_copies(scratch.text()).empty());
  EXPECT_TRUE(env().list_folder((scratch / "folder")).value().empty());
}

// Moving the finished copy over the destination replaces a link itself: what it points to, and
// the other name of a hard link, keep their bytes; a dangling link makes nothing at its target.
TEST(WindowsFiles, CopyReplacesLinksInsteadOfWritingThroughThem) {
  // Each destination in ws is a symlink, a dangling symlink or a hard link from the fixture; after
  // the copy, each reads the source's content.
  for (const char* name : {"symlink.js", "dangling.js", "hard.js"}) {
    const std::string to = copy_fixture("ws\\") + name;
    ASSERT_TRUE(env().copy_file(copy_fixture("source.js"), to, platform::Flush::no)) << name;
    EXPECT_EQ(env().read_whole_file(to).value(), "release") << name;
  }
  // The files that the links pointed to, or shared their data with, keep their own bytes.
  EXPECT_EQ(env().read_whole_file(copy_fixture("outside\\own.js")).value(), "the user's own copy");
  EXPECT_EQ(env().read_whole_file(copy_fixture("outside\\hard.js")).value(),
            "another name of this file");
  EXPECT_FALSE(env().path_exists(copy_fixture("outside\\made-by-nobody.js")));
  EXPECT_TRUE(partial_copies(copy_fixture("ws")).empty());
}

TEST(WindowsFiles, PipesAndDevicesAreNeitherReadNorCopiedAndNothingBlocks) {
  TemporaryFolder scratch;
  ASSERT_TRUE(env().write_file((scratch / "to"), "old"));
  for (const char* name : {"fifo", "endless"}) {
    const std::string path = copy_fixture(name);
    const std::string to = (scratch / "to");
    // The three calls run through call_within with CALL_DEADLINE, and the check below fails when
    // they give no result in time; path and to are copied into the lambda.
    const auto done = call_within(CALL_DEADLINE, [path, to] {
      platform::Env& host = env();
      return std::array<bool, 3>{host.read_whole_file(path).has_value(),
                                 host.open_for_reading(path).has_value(),
                                 host.copy_file(path, to, platform::Flush::no).has_value()};
    });
    ASSERT_TRUE(done.has_value()) << name << ": still reading after " << CALL_DEADLINE.count()
                                  << " s";
    // Reading whole, opening for reading and copying must each refuse the path.
    EXPECT_EQ(*done, (std::array<bool, 3>{false, false, false})) << name;
    // Followed, each fixture is neither a regular file nor a folder but special.
    EXPECT_EQ(env().file_kind(path, platform::Links::followed).value(), platform::FileKind::special)
        << name;
  }
  // The refused copies leave the destination's old content in place.
  EXPECT_EQ(env().read_whole_file((scratch / "to")).value(), "old");
}

TEST(WindowsFiles, FileKindTellsFilesFromFoldersAndMissingPaths) {
  TemporaryFolder scratch;
  ASSERT_TRUE(env().write_file((scratch / "file"), "x"));
  ASSERT_TRUE(env().create_folder_tree((scratch / "folder")));
  // For a plain file and folder, following links or not gives the same kind; a missing path fails
  // with ERROR_FILE_NOT_FOUND either way.
  for (const platform::Links links : {platform::Links::followed, platform::Links::not_followed}) {
    EXPECT_EQ(env().file_kind((scratch / "file"), links).value(), platform::FileKind::regular_file);
    EXPECT_EQ(env().file_kind((scratch / "folder"), links).value(), platform::FileKind::folder);
    EXPECT_EQ(env().file_kind((scratch / "missing"), links).error().code(), ERROR_FILE_NOT_FOUND);
  }
}

TEST(WindowsFiles, RenameIfAbsentMovesOnlyOntoAFreeName) {
  TemporaryFolder scratch;
  ASSERT_TRUE(env().write_file((scratch / "page.html"), "to retire"));
  ASSERT_TRUE(env().write_file((scratch / "taken.html"), "retired before"));
  ASSERT_TRUE(env().create_folder_tree((scratch / "taken-by-a-folder")));
  // A name taken by a file and one taken by a folder both give success with false: not moved, and
  // no error.
  for (const char* taken : {"taken.html", "taken-by-a-folder"}) {
    auto moved = env().rename_path_if_absent((scratch / "page.html"), scratch / taken);
    ASSERT_TRUE(moved) << taken << ": " << moved.error().display();
    EXPECT_FALSE(*moved) << taken;
  }
  EXPECT_EQ(env().read_whole_file((scratch / "page.html")).value(), "to retire");
  EXPECT_EQ(env().read_whole_file((scratch / "taken.html")).value(), "retired before");
  // A free name gives true, the content moves, and the source name is gone.
  auto moved = env().rename_path_if_absent((scratch / "page.html"), (scratch / "free.html"));
  ASSERT_TRUE(moved) << moved.error().display();
  EXPECT_TRUE(*moved);
  EXPECT_EQ(env().read_whole_file((scratch / "free.html")).value(), "to retire");
  EXPECT_FALSE(env().path_exists((scratch / "page.html")));
}

TEST(WindowsFiles, RemovePartialCopyRemovesOnlyAFileThatNoCopyWrites) {
  TemporaryFolder scratch;
  ASSERT_TRUE(env().write_file(scratch / "left", "x"));
  ASSERT_TRUE(env().write_file(scratch / "written", "being copied"));
  ASSERT_TRUE(env().create_folder_tree(scratch / "folder"));
  // What a copy holds while it writes: its own handle, which shares no deletion.
  const auto wide = platform::windows::to_wide(scratch / "written").value();
  // OPEN_EXISTING holds the file written above instead of recreating it, and this handle stays
  // open until CloseHandle below.
  const HANDLE writer = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);

  // The result is true when the file was removed and false when it was left, whether held by a
  // writer or a folder; a missing path gives an error.
  EXPECT_EQ(env().remove_partial_copy(scratch / "left"), true);
  EXPECT_FALSE(env().path_exists(scratch / "left"));
  EXPECT_EQ(env().remove_partial_copy(scratch / "written"), false);
  EXPECT_EQ(env().remove_partial_copy(scratch / "folder"), false);
  // Once the writer's handle is closed, the same file can be removed.
  CloseHandle(writer);
  EXPECT_TRUE(env().path_exists(scratch / "written"));
  EXPECT_TRUE(env().path_exists(scratch / "folder"));
  EXPECT_EQ(env().remove_partial_copy(scratch / "written"), true);
  EXPECT_EQ(env().remove_partial_copy(scratch / "missing").error().code(), ERROR_FILE_NOT_FOUND);
}

TEST(WindowsFiles, RenameReplacesAnExistingFile) {
  TemporaryFolder scratch;
  ASSERT_TRUE(env().write_file(scratch / "page.html", "retired"));
  ASSERT_TRUE(env().create_folder_tree(scratch / ".retired-app\\100"));
  ASSERT_TRUE(env().write_file(scratch / ".retired-app\\100\\page.html", "older"));
  // The destination lies in nested folders made above; the file there is replaced and the source
  // name freed.
  ASSERT_TRUE(env().rename_path(scratch / "page.html", scratch / ".retired-app\\100\\page.html"));
  EXPECT_FALSE(env().path_exists(scratch / "page.html"));
  EXPECT_EQ(env().read_whole_file(scratch / ".retired-app\\100\\page.html").value(), "retired");
}

TEST(WindowsFiles, OpeningForAppendCreatesAndNeverTruncates) {
  TemporaryFolder scratch;
  const std::string log = scratch / "desktop-backend.log";
  ASSERT_TRUE(env().write_file(log, "earlier\n"));
  auto file = env().open_append_file(log);
  ASSERT_TRUE(file);
  // The duplicate and the original handle are both still open while the log is read below.
  auto second = (*file)->duplicate();
  ASSERT_TRUE(second);
  // Others may read the log while it is open.
  EXPECT_EQ(env().read_whole_file(log).value(), "earlier\n");
  // Opening a name that does not exist yet creates the file at once, before anything is written.
  auto missing = env().open_append_file(scratch / "new.log");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(env().is_existing_file(scratch / "new.log"));
}

}  // namespace

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "platform/env.hpp"
#include "platform/path_rules.hpp"
#include "platform/windows/wide_text.hpp"
#include "platform/windows/win32.hpp"
#include "platform/windows/windows_env.hpp"
#include "tests/support/temporary_folder.hpp"
#include "tests/windows/windows_test_support.hpp"

namespace {

using test_support::TemporaryFolder;

platform::Env& env() {
  return platform::default_env();
}

constexpr std::string_view verbatim = "\\\\?\\";

TEST(WindowsCanonicalPath, IsTheVerbatimFinalPathWithTheStoredLetterCase) {
  TemporaryFolder scratch;
  ASSERT_TRUE(env().create_folder_tree(scratch / "Work Space\\Déjà vu"));
  // Forward slashes, another letter case, a dot and a trailing separator all resolve away.
  const auto canonical = env().canonicalize_path(scratch.text() + "/work space/./déjà vu/");
  ASSERT_TRUE(canonical) << canonical.error().display();
  ASSERT_TRUE(canonical->starts_with(verbatim)) << *canonical;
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
  EXPECT_FALSE(env().canonicalize_path(""));
}

TEST(WindowsFolderListing, MarksRealFoldersOnlyAndLeavesOutDots) {
  TemporaryFolder scratch;
  ASSERT_TRUE(env().create_folder_tree(scratch / "sub"));
  ASSERT_TRUE(env().write_file(scratch / "page.html", "x"));
  ASSERT_TRUE(env().write_file(scratch / "ünïcode.py", "y"));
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
  const std::string deep = scratch / "a\\b/c\\";
  ASSERT_TRUE(env().create_folder_tree(deep));
  EXPECT_TRUE(env().path_exists(scratch / "a\\b\\c"));
  EXPECT_TRUE(env().create_folder_tree(deep));
  EXPECT_TRUE(env().create_folder_tree(scratch.text()));
}

TEST(WindowsFolderTree, FailsWhereAFileStands) {
  TemporaryFolder scratch;
  ASSERT_TRUE(env().write_file(scratch / "taken", "file"));
  EXPECT_FALSE(env().create_folder_tree(scratch / "taken"));
  EXPECT_FALSE(env().create_folder_tree(scratch / "taken\\below"));
}

TEST(WindowsFiles, WriteTruncatesAndReadGivesTheBytesBack) {
  TemporaryFolder scratch;
  const std::string path = scratch / "données.bin";
  ASSERT_TRUE(env().write_file(path, std::string("a long first content\0\xff", 23)));
  ASSERT_TRUE(env().write_file(path, std::string("\xef\xbb\xbfshort\r\n", 10)));
  EXPECT_EQ(env().read_whole_file(path).value(), std::string("\xef\xbb\xbfshort\r\n", 10));
}

TEST(WindowsFiles, ReadingAMissingFileOrAFolderFails) {
  TemporaryFolder scratch;
  const auto missing = env().read_whole_file(scratch / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(missing.error().text().empty());
  EXPECT_FALSE(env().read_whole_file(scratch.text()));
  EXPECT_FALSE(env().open_for_reading(scratch / "missing"));
}

TEST(WindowsFiles, ReadsInBlocksUntilTheEnd) {
  TemporaryFolder scratch;
  const std::string content(100000, 'k');
  ASSERT_TRUE(env().write_file(scratch / "big", content));
  auto file = env().open_for_reading(scratch / "big");
  ASSERT_TRUE(file);
  std::string read;
  char buffer[4096];
  for (;;) {
    const auto count = (*file)->read(buffer);
    ASSERT_TRUE(count);
    if (*count == 0) break;
    read.append(buffer, *count);
  }
  EXPECT_EQ(read, content);
}

TEST(WindowsFiles, CopyReplacesAFileButNotAFolder) {
  TemporaryFolder scratch;
  ASSERT_TRUE(env().write_file(scratch / "from", "new"));
  ASSERT_TRUE(env().write_file(scratch / "to", "old content"));
  ASSERT_TRUE(env().copy_file(scratch / "from", scratch / "to"));
  EXPECT_EQ(env().read_whole_file(scratch / "to").value(), "new");
  ASSERT_TRUE(env().create_folder_tree(scratch / "folder"));
  EXPECT_FALSE(env().copy_file(scratch / "from", scratch / "folder"));
  EXPECT_FALSE(env().copy_file(scratch / "missing", scratch / "to"));
}

TEST(WindowsFiles, RenameReplacesAnExistingFile) {
  TemporaryFolder scratch;
  ASSERT_TRUE(env().write_file(scratch / "page.html", "retired"));
  ASSERT_TRUE(env().create_folder_tree(scratch / ".retired-app\\100"));
  ASSERT_TRUE(env().write_file(scratch / ".retired-app\\100\\page.html", "older"));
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
  auto second = (*file)->duplicate();
  ASSERT_TRUE(second);
  // Others may read the log while it is open.
  EXPECT_EQ(env().read_whole_file(log).value(), "earlier\n");
  auto missing = env().open_append_file(scratch / "new.log");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(env().is_existing_file(scratch / "new.log"));
}

}  // namespace

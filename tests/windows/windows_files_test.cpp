#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "platform/env.hpp"
#include "platform/path_rules.hpp"
#include "platform/windows/windows_env.hpp"
#include "tests/windows/scratch_folder.hpp"

namespace {

using windows_test::ScratchFolder;

platform::Env& env() {
  return platform::default_env();
}

constexpr std::string_view verbatim = "\\\\?\\";

TEST(WindowsCanonicalPath, IsTheVerbatimFinalPathWithTheStoredLetterCase) {
  ScratchFolder scratch;
  ASSERT_TRUE(env().create_folder_tree(scratch.join("Work Space\\Déjà vu")));
  // Forward slashes, another letter case, a dot and a trailing separator all resolve away.
  const auto canonical = env().canonicalize_path(scratch.path() + "/work space/./déjà vu/");
  ASSERT_TRUE(canonical) << canonical.error().display();
  ASSERT_TRUE(canonical->starts_with(verbatim)) << *canonical;
  const std::string root = canonical->substr(verbatim.size());
  EXPECT_FALSE(root.starts_with(verbatim));
  EXPECT_TRUE(root.ends_with("\\Work Space\\Déjà vu")) << root;
  EXPECT_TRUE(platform::windows_path::paths_equal(root, scratch.join("Work Space\\Déjà vu")));
}

TEST(WindowsCanonicalPath, FailsForMissingAndEmptyPaths) {
  ScratchFolder scratch;
  const auto missing = env().canonicalize_path(scratch.join("missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), platform::ErrorKind::system);
  EXPECT_EQ(missing.error().code(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(env().canonicalize_path(""));
}

TEST(WindowsFolderListing, MarksRealFoldersOnlyAndLeavesOutDots) {
  ScratchFolder scratch;
  ASSERT_TRUE(env().create_folder_tree(scratch.join("sub")));
  ASSERT_TRUE(env().write_file(scratch.join("page.html"), "x"));
  ASSERT_TRUE(env().write_file(scratch.join("ünïcode.py"), "y"));
  const auto entries = env().list_folder(scratch.path() + "\\");
  ASSERT_TRUE(entries);
  std::map<std::string, bool> seen;
  for (const auto& entry : *entries) seen[entry.name] = entry.is_folder;
  EXPECT_EQ(seen, (std::map<std::string, bool>{
                      {"page.html", false}, {"sub", true}, {"ünïcode.py", false}}));
}

TEST(WindowsFolderListing, FailsForAMissingFolderAndGivesNothingForAnEmptyOne) {
  ScratchFolder scratch;
  EXPECT_FALSE(env().list_folder(scratch.join("missing")));
  const auto empty = env().list_folder(scratch.path());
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
  ScratchFolder scratch;
  ASSERT_TRUE(env().create_folder_tree(scratch.join("folder")));
  ASSERT_TRUE(env().write_file(scratch.join("file"), ""));
  struct Case {
    std::string path;
    bool exists;
    bool is_file;
  };
  for (const Case& c :
       {Case{scratch.join("folder"), true, false}, Case{scratch.join("file"), true, true},
        Case{scratch.join("missing"), false, false}, Case{"", false, false}}) {
    EXPECT_EQ(env().path_exists(c.path), c.exists) << c.path;
    EXPECT_EQ(env().is_existing_file(c.path), c.is_file) << c.path;
  }
}

TEST(WindowsFolderTree, CreatesMissingParentsAndAcceptsExistingFolders) {
  ScratchFolder scratch;
  const std::string deep = scratch.join("a\\b/c\\");
  ASSERT_TRUE(env().create_folder_tree(deep));
  EXPECT_TRUE(env().path_exists(scratch.join("a\\b\\c")));
  EXPECT_TRUE(env().create_folder_tree(deep));
  EXPECT_TRUE(env().create_folder_tree(scratch.path()));
}

TEST(WindowsFolderTree, FailsWhereAFileStands) {
  ScratchFolder scratch;
  ASSERT_TRUE(env().write_file(scratch.join("taken"), "file"));
  EXPECT_FALSE(env().create_folder_tree(scratch.join("taken")));
  EXPECT_FALSE(env().create_folder_tree(scratch.join("taken\\below")));
}

TEST(WindowsFiles, WriteTruncatesAndReadGivesTheBytesBack) {
  ScratchFolder scratch;
  const std::string path = scratch.join("données.bin");
  ASSERT_TRUE(env().write_file(path, std::string("a long first content\0\xff", 23)));
  ASSERT_TRUE(env().write_file(path, std::string("\xef\xbb\xbfshort\r\n", 10)));
  EXPECT_EQ(env().read_whole_file(path).value(), std::string("\xef\xbb\xbfshort\r\n", 10));
}

TEST(WindowsFiles, ReadingAMissingFileOrAFolderFails) {
  ScratchFolder scratch;
  const auto missing = env().read_whole_file(scratch.join("missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(missing.error().text().empty());
  EXPECT_FALSE(env().read_whole_file(scratch.path()));
  EXPECT_FALSE(env().open_for_reading(scratch.join("missing")));
}

TEST(WindowsFiles, ReadsInBlocksUntilTheEnd) {
  ScratchFolder scratch;
  const std::string content(100000, 'k');
  ASSERT_TRUE(env().write_file(scratch.join("big"), content));
  auto file = env().open_for_reading(scratch.join("big"));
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
  ScratchFolder scratch;
  ASSERT_TRUE(env().write_file(scratch.join("from"), "new"));
  ASSERT_TRUE(env().write_file(scratch.join("to"), "old content"));
  ASSERT_TRUE(env().copy_file(scratch.join("from"), scratch.join("to")));
  EXPECT_EQ(env().read_whole_file(scratch.join("to")).value(), "new");
  ASSERT_TRUE(env().create_folder_tree(scratch.join("folder")));
  EXPECT_FALSE(env().copy_file(scratch.join("from"), scratch.join("folder")));
  EXPECT_FALSE(env().copy_file(scratch.join("missing"), scratch.join("to")));
}

TEST(WindowsFiles, RenameReplacesAnExistingFile) {
  ScratchFolder scratch;
  ASSERT_TRUE(env().write_file(scratch.join("page.html"), "retired"));
  ASSERT_TRUE(env().create_folder_tree(scratch.join(".retired-app\\100")));
  ASSERT_TRUE(env().write_file(scratch.join(".retired-app\\100\\page.html"), "older"));
  ASSERT_TRUE(
      env().rename_path(scratch.join("page.html"), scratch.join(".retired-app\\100\\page.html")));
  EXPECT_FALSE(env().path_exists(scratch.join("page.html")));
  EXPECT_EQ(env().read_whole_file(scratch.join(".retired-app\\100\\page.html")).value(), "retired");
}

TEST(WindowsFiles, OpeningForAppendCreatesAndNeverTruncates) {
  ScratchFolder scratch;
  const std::string log = scratch.join("desktop-backend.log");
  ASSERT_TRUE(env().write_file(log, "earlier\n"));
  auto file = env().open_append_file(log);
  ASSERT_TRUE(file);
  auto second = (*file)->duplicate();
  ASSERT_TRUE(second);
  // Others may read the log while it is open.
  EXPECT_EQ(env().read_whole_file(log).value(), "earlier\n");
  auto missing = env().open_append_file(scratch.join("new.log"));
  ASSERT_TRUE(missing);
  EXPECT_TRUE(env().is_existing_file(scratch.join("new.log")));
}

}  // namespace

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/env.hpp"
#include "platform/posix/posix_file_handle.hpp"
#include "tests/support/temporary_folder.hpp"

namespace {

namespace fs = std::filesystem;

class PosixFiles : public testing::Test {
 protected:
  platform::Env& env = platform::default_env();
  test_support::TemporaryFolder folder;

  void make_file(const std::string& path, const std::string& contents) {
    std::ofstream(path, std::ios::binary) << contents;
  }
  std::string contents_of(const std::string& path) {
    auto read = env.read_whole_file(path);
    EXPECT_TRUE(read) << path;
    return read ? *read : std::string();
  }
};

TEST_F(PosixFiles, WriteFileCreatesOrTruncatesAndReadGivesTheBytesBack) {
  const std::string path = folder / "workspace-path.txt";
  const std::string bytes("long first text\0\xff", 17);
  ASSERT_TRUE(env.write_file(path, bytes));
  EXPECT_EQ(contents_of(path), bytes);
  ASSERT_TRUE(env.write_file(path, ""));
  EXPECT_EQ(contents_of(path), "");
}

TEST_F(PosixFiles, ErrorsCarryTheSystemCodeAndText) {
  auto missing = env.read_whole_file(folder / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), ENOENT);
  EXPECT_EQ(missing.error().display(), "No such file or directory (os error 2)");
  auto into_missing_folder = env.write_file(folder / "no/such/file", "x");
  ASSERT_FALSE(into_missing_folder);
  EXPECT_EQ(into_missing_folder.error().code(), ENOENT);
  EXPECT_EQ(env.read_whole_file(folder.text()).error().code(), EISDIR);
}

TEST_F(PosixFiles, ReadTextFileRefusesInvalidUtf8) {
  make_file(folder / "good", "C:\\Daten\\\xC3\xA9");
  make_file(folder / "bad", "/home/r/ws\xff");
  EXPECT_EQ(platform::read_text_file(env, folder / "good").value(), "C:\\Daten\\\xC3\xA9");
  EXPECT_FALSE(platform::read_text_file(env, folder / "bad"));
  EXPECT_FALSE(platform::read_text_file(env, folder / "missing"));
}

TEST_F(PosixFiles, OpenForReadingDeliversTheFileInBlocks) {
  const std::string bytes(100'000, 'x');
  make_file(folder / "big", bytes);
  auto file = env.open_for_reading(folder / "big");
  ASSERT_TRUE(file);
  std::string read;
  char block[4096];
  for (;;) {
    auto count = (*file)->read(block);
    ASSERT_TRUE(count);
    if (*count == 0) break;
    read.append(block, *count);
  }
  EXPECT_EQ(read, bytes);
  EXPECT_FALSE(env.open_for_reading(folder / "missing"));
}

TEST_F(PosixFiles, CreateFolderTreeMakesEveryMissingParentAndAcceptsAnExistingFolder) {
  const std::string deep = folder / "a/b/c/";
  ASSERT_TRUE(env.create_folder_tree(deep));
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_TRUE(env.create_folder_tree(deep));
  EXPECT_TRUE(env.create_folder_tree(folder / "a//b/d"));
  EXPECT_TRUE(fs::is_directory(folder / "a/b/d"));
}

TEST_F(PosixFiles, CreateFolderTreeFailsOverAFileAndOnAnEmptyPath) {
  make_file(folder / "file", "x");
  EXPECT_EQ(env.create_folder_tree(folder / "file").error().code(), EEXIST);
  EXPECT_EQ(env.create_folder_tree(folder / "file/sub").error().code(), ENOTDIR);
  EXPECT_FALSE(env.create_folder_tree(""));
}

TEST_F(PosixFiles, ExistenceQueriesFollowLinks) {
  make_file(folder / "file", "x");
  fs::create_directory(folder / "dir");
  fs::create_symlink(folder / "dir", folder / "link-to-dir");
  fs::create_symlink(folder / "file", folder / "link-to-file");
  fs::create_symlink(folder / "gone", folder / "dangling");
  struct Case {
    const char* name;
    bool exists;
    bool is_file;
  };
  const Case cases[] = {
      {"file", true, true},         {"dir", true, false},       {"link-to-dir", true, false},
      {"link-to-file", true, true}, {"dangling", false, false}, {"missing", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(env.path_exists(folder / c.name), c.exists) << c.name;
    EXPECT_EQ(env.is_existing_file(folder / c.name), c.is_file) << c.name;
  }
}

TEST_F(PosixFiles, ListFolderMarksOnlyRealFoldersAsFolders) {
  make_file(folder / "index.html", "x");
  fs::create_directory(folder / "scripts");
  fs::create_symlink(folder / "scripts", folder / "link-to-scripts");
  fs::create_symlink(folder / "index.html", folder / "link-to-index");
  fs::create_symlink(folder / "gone", folder / "dangling");
  auto listed = env.list_folder(folder.text());
  ASSERT_TRUE(listed);
  std::map<std::string, bool> entries;
  for (const auto& entry : *listed) entries[entry.name] = entry.is_folder;
  const std::map<std::string, bool> expected = {{"index.html", false},
                                                {"scripts", true},
                                                {"link-to-scripts", false},
                                                {"link-to-index", false},
                                                {"dangling", false}};
  EXPECT_EQ(entries, expected);
  EXPECT_EQ(listed->size(), expected.size());
}

TEST_F(PosixFiles, ListFolderFailsOnAMissingFolderOrAFile) {
  make_file(folder / "file", "x");
  EXPECT_EQ(env.list_folder(folder / "missing").error().code(), ENOENT);
  EXPECT_EQ(env.list_folder(folder / "file").error().code(), ENOTDIR);
}

TEST_F(PosixFiles, CopyFileReplacesTheDestinationAndKeepsTheMode) {
  make_file(folder / "source.py", "print('new')\n");
  ::chmod((folder / "source.py").c_str(), 0750);
  make_file(folder / "destination.py", "a much longer old text that must go away entirely\n");
  ASSERT_TRUE(env.copy_file(folder / "source.py", folder / "destination.py"));
  EXPECT_EQ(contents_of(folder / "destination.py"), "print('new')\n");
  struct stat status {};
  ASSERT_EQ(::stat((folder / "destination.py").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0750u);
  ASSERT_TRUE(env.copy_file(folder / "source.py", folder / "fresh.py"));
  EXPECT_EQ(contents_of(folder / "fresh.py"), "print('new')\n");
}

TEST_F(PosixFiles, CopyFileOntoItselfThroughAHardLinkKeepsTheContents) {
  make_file(folder / "app.js", "let kept = true;\n");
  fs::create_hard_link(folder / "app.js", folder / "same.js");
  ASSERT_TRUE(env.copy_file(folder / "app.js", folder / "same.js"));
  EXPECT_EQ(contents_of(folder / "same.js"), "let kept = true;\n");
}

TEST_F(PosixFiles, CopyFileFailsForMissingSourceAndFolders) {
  fs::create_directory(folder / "dir");
  make_file(folder / "file", "x");
  EXPECT_EQ(env.copy_file(folder / "missing", folder / "x").error().code(), ENOENT);
  EXPECT_FALSE(env.copy_file(folder / "dir", folder / "x"));
  EXPECT_FALSE(env.path_exists(folder / "x"));
  EXPECT_EQ(env.copy_file(folder / "file", folder / "dir").error().code(), EISDIR);
}

TEST_F(PosixFiles, RenamePathReplacesAnExistingFile) {
  make_file(folder / "old.html", "retired");
  make_file(folder / "target.html", "earlier");
  ASSERT_TRUE(env.rename_path(folder / "old.html", folder / "target.html"));
  EXPECT_EQ(contents_of(folder / "target.html"), "retired");
  EXPECT_FALSE(env.path_exists(folder / "old.html"));
  EXPECT_EQ(env.rename_path(folder / "old.html", folder / "x").error().code(), ENOENT);
}

TEST_F(PosixFiles, CanonicalizePathResolvesLinksAndDots) {
  fs::create_directories(folder / "real/ws");
  fs::create_symlink(folder / "real", folder / "link");
  EXPECT_EQ(env.canonicalize_path(folder / "link/./ws/../ws/").value(), folder / "real/ws");
  EXPECT_EQ(env.canonicalize_path(folder / "missing").error().code(), ENOENT);
  EXPECT_EQ(env.canonicalize_path("").error().code(), ENOENT);
}

TEST_F(PosixFiles, CanonicalizePathResolvesARelativePathAgainstTheCurrentFolder) {
  fs::create_directory(folder / "ws");
  const auto previous = fs::current_path();
  fs::current_path(folder.text());
  auto canonical = env.canonicalize_path("ws");
  auto current = env.current_folder();
  fs::current_path(previous);
  EXPECT_EQ(canonical.value(), folder / "ws");
  EXPECT_EQ(current.value(), folder.text());
}

// Writes the text whole through the handle's descriptor, as a child's output does.
void write_through(platform::FileHandle& handle, std::string_view text) {
  auto* posix = dynamic_cast<platform::posix::PosixFileHandle*>(&handle);
  ASSERT_NE(posix, nullptr);
  ASSERT_EQ(::write(posix->descriptor(), text.data(), text.size()),
            static_cast<ssize_t>(text.size()));
}

TEST_F(PosixFiles, AppendFileNeverTruncatesAndItsDuplicateWritesToTheSameFile) {
  const std::string log = folder / "desktop-backend.log";
  make_file(log, "first run\n");
  auto handle = env.open_append_file(log);
  ASSERT_TRUE(handle);
  auto second = (*handle)->duplicate();
  ASSERT_TRUE(second);
  EXPECT_EQ(contents_of(log), "first run\n");
  // Both handles add at the end, in the order written, over what another writer added meanwhile.
  write_through(**handle, "standard error\n");
  write_through(**second, "standard output\n");
  std::ofstream(log, std::ios::app) << "another writer\n";
  write_through(**handle, "standard error again\n");
  EXPECT_EQ(contents_of(log),
            "first run\nstandard error\nstandard output\nanother writer\nstandard error again\n");
  EXPECT_FALSE(env.open_append_file(folder / "missing/x.log"));
}

TEST_F(PosixFiles, ExecutableFolderIsTheFolderOfTheRunningProgram) {
  const auto program = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(env.executable_folder().value(), program.parent_path().string());
}

}  // namespace

/*
 * Checks that two TemporaryFolders are distinct and start empty, that their text matches
 * path_text, that they are owner-only and canonical on POSIX, and that operator/ keeps the given
 * slashes. It also checks that ending one folder removes its nested content but leaves the other
 * in place.
 */
#include "tests/support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

namespace test_support {
namespace {

namespace fs = std::filesystem;

TEST(TemporaryFolder, IsANewEmptyFolderOfItsOwnRemovedWithEverythingInIt) {
  // Held in an optional so that reset() can end the first folder while the test still runs.
  std::optional<TemporaryFolder> first(std::in_place);
  const TemporaryFolder second;
  const fs::path kept = first->path();
  EXPECT_NE(kept, second.path());
  ASSERT_TRUE(fs::is_directory(kept));
  EXPECT_TRUE(fs::is_empty(kept));
  EXPECT_EQ(first->text(), path_text(kept));
#ifndef _WIN32
  EXPECT_EQ(fs::status(kept).permissions(), fs::perms::owner_all) << "readable by other users";
  EXPECT_EQ(kept, fs::canonical(kept));
  EXPECT_EQ(*first / "a/b.txt", first->text() + "/a/b.txt");
#else
  EXPECT_EQ(*first / "a/b.txt", first->text() + "\\a/b.txt");
#endif

  fs::create_directories(kept / "a/deeper");
  std::ofstream(kept / "a/deeper/file.txt") << "content";
  first.reset();
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_TRUE(fs::is_directory(second.path()));
}

}  // namespace
}  // namespace test_support

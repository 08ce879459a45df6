/*
 * Parameterized tests check that shell::same_file_content and FileContentComparison::same_content
 * give the same answer as reading both files whole. Each case writes its two files into a
 * temporary folder and sets how each one reads in a TestEnv before comparing. The cases cover
 * equal and differing contents around the block size, and sides that are missing, unreadable or
 * fail after more than a block. whole_reads_equal gives the expected answer, and it counts two
 * unreadable sides as equal. A separate test checks that folders read as unreadable.
 */
#include "src/file_content_comparison.hpp"

#include <gtest/gtest.h>

#include "tests/workspace/workspace_test_support.hpp"

namespace {

using namespace workspace_testing;
using shell::COMPARISON_BLOCK_SIZE;

// How one side of a comparison reads.
enum class Side { readable, missing, unreadable, fails_late };

struct ComparisonCase {
  std::string name;
  std::string a;
  std::string b;
  Side side_a = Side::readable;
  Side side_b = Side::readable;
  friend void PrintTo(const ComparisonCase& c, std::ostream* os) { *os << c.name; }
};

std::string pattern(std::size_t size, char seed) {
  std::string text(size, '\0');
  // The operators group as seed + ((i * 7) % 251), so bytes vary with position: with seed 'a',
  // index 1 gives 'h'.
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(seed + i * 7 % 251);
  return text;
}

std::string with_byte(std::string text, std::size_t at, char byte) {
  text[at] = byte;
  return text;
}

// What whole reads give: both read with the same bytes, or both unreadable.
bool whole_reads_equal(const ComparisonCase& c) {
  bool read_a = c.side_a == Side::readable;
  bool read_b = c.side_b == Side::readable;
  // If exactly one side is readable, the answer is false whatever the bytes.
  if (read_a != read_b) return false;
  // Missing, unreadable and fails_late all count as not readable, so both_missing,
  // missing_and_unreadable and even different_both_fail_late expect true.
  return !read_a || c.a == c.b;
}

void prepare(TestEnv& env, const std::string& path, const std::string& bytes, Side side) {
  // A missing side gets no file at all, so the comparison sees a path that does not exist.
  if (side == Side::missing) return;
  write_bytes(path, bytes);
  if (side == Side::unreadable) env.unreadable.insert(path);
  // Fails after more than one block, past any difference in the first one.
  if (side == Side::fails_late) env.readable_bytes[path] = COMPARISON_BLOCK_SIZE + 10;
}

class SameFileContent : public testing::TestWithParam<ComparisonCase> {};

TEST_P(SameFileContent, AgreesWithWholeReads) {
  const ComparisonCase& c = GetParam();
  TemporaryFolder folder;
  TestEnv env;
  prepare(env, folder / "a", c.a, c.side_a);
  prepare(env, folder / "b", c.b, c.side_b);
  EXPECT_EQ(shell::same_file_content(env, folder / "a", folder / "b"), whole_reads_equal(c));
  // The answer does not depend on which side is named first.
  shell::FileContentComparison comparison;
  // The arguments are swapped here so that both_unreadable reflects this call.
  EXPECT_EQ(comparison.same_content(env, folder / "b", folder / "a"), whole_reads_equal(c));
  // This is true only when neither side is readable, so a side that fails late counts as
  // unreadable even though its first block reads.
  EXPECT_EQ(comparison.both_unreadable(), c.side_a != Side::readable && c.side_b != Side::readable);
}

const std::size_t BLOCK = COMPARISON_BLOCK_SIZE;
// Three full blocks plus 123 bytes give a short last block, so differences can be placed in the
// first block, at a block edge and in the partial last block.
const std::string BIG = pattern(3 * BLOCK + 123, 'a');

INSTANTIATE_TEST_SUITE_P(
    Cases, SameFileContent,
    testing::Values(
        ComparisonCase{"equal_small", "abc", "abc"}, ComparisonCase{"equal_empty", "", ""},
        ComparisonCase{"equal_exact_block", pattern(BLOCK, 'x'), pattern(BLOCK, 'x')},
        ComparisonCase{"equal_many_blocks", BIG, BIG},
        ComparisonCase{"different_small", "abc", "abd"}, ComparisonCase{"empty_and_not", "", "a"},
        ComparisonCase{"prefix_of_the_other", BIG.substr(0, 2 * BLOCK), BIG},
        ComparisonCase{"one_byte_longer", BIG, BIG + "z"},
        ComparisonCase{"differs_in_first_byte", BIG, with_byte(BIG, 0, '#')},
        ComparisonCase{"differs_in_last_byte", BIG, with_byte(BIG, BIG.size() - 1, '#')},
        ComparisonCase{"differs_at_block_edge", BIG, with_byte(BIG, BLOCK, '#')},
        ComparisonCase{"one_missing", "abc", "", Side::readable, Side::missing},
        ComparisonCase{"both_missing", "", "", Side::missing, Side::missing},
        ComparisonCase{"one_unreadable", "abc", "abc", Side::readable, Side::unreadable},
        ComparisonCase{"missing_and_unreadable", "", "abc", Side::missing, Side::unreadable},
        ComparisonCase{"equal_one_fails_late", BIG, BIG, Side::readable, Side::fails_late},
        ComparisonCase{"equal_both_fail_late", BIG, BIG, Side::fails_late, Side::fails_late},
        ComparisonCase{"different_both_fail_late", BIG, with_byte(BIG, 1, '#'), Side::fails_late,
                       Side::fails_late},
        ComparisonCase{"different_one_fails_late", BIG, with_byte(BIG, 1, '#'), Side::readable,
                       Side::fails_late},
        ComparisonCase{"shorter_readable_other_fails_late", "abc", BIG, Side::readable,
                       Side::fails_late},
        ComparisonCase{"unreadable_and_fails_late", BIG, BIG, Side::unreadable, Side::fails_late}),
    [](const auto& info) { return info.param.name; });

TEST(SameFileContent, FolderReadsAsUnreadable) {
  TemporaryFolder folder;
  fs::create_directories(folder.path() / "a");
  fs::create_directories(folder.path() / "b");
  write_bytes(folder / "file", "");
  TestEnv env;
  // Two folders are both unreadable, so they compare as equal.
  EXPECT_TRUE(shell::same_file_content(env, folder / "a", folder / "b"));
  // A folder and a readable empty file differ, even though the file has no bytes.
  EXPECT_FALSE(shell::same_file_content(env, folder / "a", folder / "file"));
}

}  // namespace

#include "src/file_content_comparison.hpp"

#include <algorithm>
#include <memory>
#include <vector>

namespace shell {

namespace {

// One side of the comparison: a file read block by block, whose end state is either a clean end
// of file or a failure (opening or reading).
class BlockReader {
 public:
  BlockReader(platform::Env& env, const std::string& path, std::vector<char>& buffer)
      : buffer_(buffer) {
    auto opened = env.open_for_reading(path);
    if (opened) file_ = std::move(*opened);
    failed_ = !opened;
  }

  bool failed() const { return failed_; }
  bool ended() const { return ended_; }
  bool finished() const { return failed_ || ended_; }

  // The next block, full unless the file ends within it; empty once the reader is finished.
  std::span<const char> next_block() {
    std::size_t filled = 0;
    while (!finished() && filled < buffer_.size()) {
      auto count = file_->read(std::span<char>(buffer_).subspan(filled));
      if (!count) {
        failed_ = true;
      } else if (*count == 0) {
        ended_ = true;
      } else {
        filled += *count;
      }
    }
    if (failed_) return {};
    return std::span<const char>(buffer_).first(filled);
  }

  // Reads on to the end without keeping anything, to learn whether the file fails.
  void drain() {
    while (!finished()) next_block();
  }

 private:
  std::unique_ptr<platform::ReadableFile> file_;
  std::vector<char>& buffer_;
  bool failed_ = false;
  bool ended_ = false;
};

// Both readers still readable and every block so far equal?
bool blocks_match(BlockReader& a, BlockReader& b) {
  while (!a.finished() && !b.finished()) {
    std::span<const char> block_a = a.next_block();
    std::span<const char> block_b = b.next_block();
    if (a.failed() || b.failed()) return false;
    if (!std::equal(block_a.begin(), block_a.end(), block_b.begin(), block_b.end())) return false;
  }
  return a.ended() && b.ended();
}

}  // namespace

FileContentComparison::FileContentComparison()
    : buffer_a_(COMPARISON_BLOCK_SIZE), buffer_b_(COMPARISON_BLOCK_SIZE) {}

bool FileContentComparison::same_content(platform::Env& env, const std::string& a,
                                         const std::string& b) {
  both_unreadable_ = false;
  BlockReader reader_a(env, a, buffer_a_);
  BlockReader reader_b(env, b, buffer_b_);
  if (blocks_match(reader_a, reader_b)) return true;
  // Whole reads would differ unless both fail in the end, so a mismatch is not yet the answer
  // while neither side has been read cleanly to its end.
  if (reader_a.ended() || reader_b.ended()) return false;
  reader_a.drain();
  if (reader_a.ended()) return false;
  reader_b.drain();
  both_unreadable_ = reader_b.failed();
  return both_unreadable_;
}

bool same_file_content(platform::Env& env, const std::string& a, const std::string& b) {
  return FileContentComparison().same_content(env, a, b);
}

}  // namespace shell

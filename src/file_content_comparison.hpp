#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/env.hpp"

namespace shell {

// The block size of the comparison, per file.
inline constexpr std::size_t COMPARISON_BLOCK_SIZE = 128 * 1024;

// Whether two files count as the same content: both readable with identical bytes, or both
// unreadable. A file that cannot be read to its end counts as unreadable. Both are streamed in
// blocks, so memory stays bounded whatever their size; the two block buffers are kept from one
// comparison to the next.
class FileContentComparison {
 public:
  FileContentComparison();
  bool same_content(platform::Env& env, const std::string& a, const std::string& b);
  // Whether the last comparison counted the files the same because neither could be read.
  bool both_unreadable() const { return both_unreadable_; }

 private:
  std::vector<char> buffer_a_;
  std::vector<char> buffer_b_;
  bool both_unreadable_ = false;
};

// One comparison with buffers of its own.
bool same_file_content(platform::Env& env, const std::string& a, const std::string& b);

}  // namespace shell

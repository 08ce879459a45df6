#pragma once

#include <cstddef>
#include <string>

#include "platform/env.hpp"

namespace shell {

// Whether two files count as the same content: both readable with identical bytes, or both
// unreadable. A file that cannot be read to its end counts as unreadable. Both are streamed in
// blocks, so memory stays bounded whatever their size.
bool same_file_content(platform::Env& env, const std::string& a, const std::string& b);

// The block size of the comparison, per file.
inline constexpr std::size_t COMPARISON_BLOCK_SIZE = 256 * 1024;

}  // namespace shell

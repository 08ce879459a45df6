/*
 * Builds on Env: elapsed time that never goes negative, names for partial copies and a test for
 * them, a file read capped at a byte limit, and a text read that also requires valid UTF-8.
 */
#include "platform/env.hpp"

#include <algorithm>
#include <array>

#include "platform/text.hpp"

namespace platform {

namespace {

constexpr std::size_t PARTIAL_COPY_DIGITS = 16;
constexpr std::size_t READ_BLOCK = 64 * 1024;

bool is_lower_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

}  // namespace

std::chrono::nanoseconds elapsed_since(Env& env, MonotonicTime start) {
  const MonotonicTime now = env.monotonic_now();
  // A faked or stepped clock may stand before the start; time never runs backwards here.
  if (now < start) return std::chrono::nanoseconds(0);
  return now - start;
}

std::string partial_copy_name(std::uint64_t unique) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string name(PARTIAL_COPY_PREFIX);
  // Gives sixteen lowercase hex digits, most significant first: unique 0x1f gives the prefix
  // followed by "000000000000001f".
  for (std::size_t shift = PARTIAL_COPY_DIGITS * 4; shift > 0; shift -= 4) {
    name += DIGITS[(unique >> (shift - 4)) & 0xF];
  }
  return name;
}

bool is_partial_copy_name(std::string_view name) {
  if (!name.starts_with(PARTIAL_COPY_PREFIX)) return false;
  name.remove_prefix(PARTIAL_COPY_PREFIX.size());
  // Accepts just what partial_copy_name builds; uppercase hex or another digit count fails.
  return name.size() == PARTIAL_COPY_DIGITS &&
         std::all_of(name.begin(), name.end(), is_lower_hex_digit);
}

Result<std::string> read_file_within(Env& env, const std::string& path, std::size_t max_bytes) {
  auto file = env.open_for_reading(path);
  if (!file) return fail(file.error());
  std::string contents;
  std::array<char, READ_BLOCK> block;
  // One byte beyond the limit is enough to know that the file is too large.
  const std::size_t wanted = max_bytes == SIZE_MAX ? max_bytes : max_bytes + 1;
  while (contents.size() < wanted) {
    const std::size_t room = std::min(block.size(), wanted - contents.size());
    auto count = (*file)->read(std::span<char>(block.data(), room));
    if (!count) return fail(count.error());
    if (*count == 0) return contents;
    contents.append(block.data(), *count);
  }
  if (contents.size() <= max_bytes) return contents;
  return fail(Error::message("The file holds more than " + std::to_string(max_bytes) + " bytes"));
}

Result<std::string> read_text_file(Env& env, const std::string& path, std::size_t max_bytes) {
  auto bytes = read_file_within(env, path, max_bytes);
  if (!bytes) return bytes;
  // Checked only after the whole capped read, so a size error is reported before any encoding
  // error.
  if (!is_valid_utf8(*bytes)) return fail(Error::message("stream did not contain valid UTF-8"));
  return bytes;
}

}  // namespace platform

// The UTF-8 check, the lossy conversion and the White_Space trim on any bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text.hpp"
#include "tests/fuzz/fuzz_check.hpp"
#include "tests/fuzz/utf8_reference.hpp"

namespace {

// The bytes of one U+FFFD, the mark the lossy conversion writes in place of bytes that do not
// decode.
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Counts matches that do not overlap, since each search resumes just past the previous match; the
// only caller passes REPLACEMENT.
std::size_t count(std::string_view text, std::string_view part) {
  std::size_t found = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + part.size()))
    ++found;
  return found;
}

// False for ill-formed text, because for_each_code_point stops at the first bad sequence; true for
// empty text.
bool only_white_space(std::string_view text) {
  bool only = fuzz::well_formed(text);
  fuzz::for_each_code_point(text, [&](char32_t c) { only = only && fuzz::is_white_space(c); });
  return only;
}

void check_lossy(std::string_view input) {
  const bool valid = platform::is_valid_utf8(input);
  fuzz::require(valid == fuzz::well_formed(input), "is_valid_utf8 agrees with the byte table");
  const std::string lossy = platform::lossy_text(input);
  fuzz::require(fuzz::well_formed(lossy), "the lossy text is valid UTF-8");
  if (valid) fuzz::require(lossy == input, "valid input comes back unchanged");
  fuzz::require(platform::lossy_text(lossy) == lossy, "the lossy text is a fixed point");
  // Valid bytes are kept as they are and each invalid byte becomes at most three bytes, so a lone
  // 0xFF of size 1 may grow to 3.
  fuzz::require(lossy.size() <= 3 * input.size(), "at most one U+FFFD per invalid byte");
  fuzz::require(count(lossy, REPLACEMENT) >= count(input, REPLACEMENT),
                "no U+FFFD of the input is lost");
}

void check_trim(std::string_view input) {
  const std::string_view trimmed = platform::trim_whitespace(input);
  // Compares pointers, because trim_whitespace returns a view; an empty result may point anywhere.
  const bool inside = trimmed.data() >= input.data() &&
                      trimmed.data() + trimmed.size() <= input.data() + input.size();
  fuzz::require(inside || trimmed.empty(), "the trimmed text is a part of the input");
  fuzz::require(platform::trim_whitespace(trimmed) == trimmed, "trimming twice changes nothing");
  // The cut ends are decoded only when they lie inside a well-formed input, since White_Space is
  // judged per code point.
  if (!inside || !fuzz::well_formed(input)) return;
  // For "  ab\t" the view "ab" starts at offset 2, so the start cut is "  " and the end cut is
  // "\t".
  const auto offset = static_cast<std::size_t>(trimmed.data() - input.data());
  fuzz::require(only_white_space(input.substr(0, offset)), "only White_Space is cut at the start");
  fuzz::require(only_white_space(input.substr(offset + trimmed.size())),
                "only White_Space is cut at the end");
  if (trimmed.empty()) {
    fuzz::require(only_white_space(input), "an empty result comes from White_Space only");
    return;
  }
  // This fails if the view starts inside a multi-byte sequence, because decode_first then returns
  // nothing.
  auto first = fuzz::decode_first(trimmed);
  fuzz::require(first && !fuzz::is_white_space(first->code_point), "no White_Space at the start");
  // Starts at a value that is not White_Space; the loop then leaves it at the view's final code
  // point.
  char32_t last = 0;
  fuzz::for_each_code_point(trimmed, [&](char32_t c) { last = c; });
  fuzz::require(!fuzz::is_white_space(last), "no White_Space at the end");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // Both checks run on the same bytes and do not depend on each other.
  check_lossy(input);
  check_trim(input);
  return 0;
}

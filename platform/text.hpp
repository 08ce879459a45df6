#pragma once

#include <string>
#include <string_view>

namespace platform {

bool is_valid_utf8(std::string_view bytes);

// Valid UTF-8 with each maximal invalid subpart replaced by U+FFFD (the Unicode recommended
// practice). Valid input comes back unchanged.
std::string lossy_text(std::string_view bytes);

// Removes Unicode White_Space at both ends: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000. Nothing else (not U+FEFF).
std::string_view trim_whitespace(std::string_view text);

}  // namespace platform

// The shell's JSON reading and writing on any text.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "src/json_text.hpp"
#include "tests/fuzz/fuzz_check.hpp"
#include "tests/fuzz/utf8_reference.hpp"

namespace {

// A number too large for a double reads as infinity and is written as null; nothing else may
// change on the way. Walked without recursion: the input may nest deeply.
bool holds_infinity(const nlohmann::json& value) {
  std::vector<const nlohmann::json*> pending{&value};
  while (!pending.empty()) {
    const nlohmann::json* next = pending.back();
    pending.pop_back();
    if (next->is_number_float() && !std::isfinite(next->get<double>())) return true;
    if (next->is_structured())
      for (const auto& member : *next) pending.push_back(&member);
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = shell::parse_json(text);
  // A page's text reads as any other JSON, and what is read from it is written as valid UTF-8
  // even when its strings held lone surrogates.
  const auto page_value = shell::parse_page_json(text);
  if (value) fuzz::require(page_value == value, "a page's JSON reads as any JSON");
  if (page_value) {
    fuzz::require(fuzz::well_formed(shell::json_to_text(*page_value)),
                  "a page's value is written as valid UTF-8");
  }
  if (text.starts_with("\xEF\xBB\xBF"))
    fuzz::require(!value, "a text that begins with a byte-order mark is refused");
  if (!value) return 0;
  fuzz::require(!shell::parse_json(std::string(text) + " x"), "text after the value is refused");
  fuzz::require(fuzz::well_formed(text), "only valid UTF-8 is accepted");
  const std::string written = shell::json_to_text(*value);
  fuzz::require(fuzz::well_formed(written), "the written text is valid UTF-8");
  const auto again = shell::parse_json(written);
  fuzz::require(again.has_value(), "the written text is JSON");
  if (!holds_infinity(*value))
    fuzz::require(*again == *value, "writing and reading again gives the same value");
  fuzz::require(shell::json_to_text(*again) == written, "the written text is canonical");
  fuzz::require(written.find_first_of("\n\r\t") == std::string::npos,
                "the written text is compact (control characters escaped, no line breaks)");
  return 0;
}

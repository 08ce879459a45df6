#include "platform/windows/command_line.hpp"

namespace platform::windows {

std::wstring quote_argument(std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(argument);
  }
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and the quote escaped; elsewhere they stay.
    const std::size_t count = c == L'"' ? backslashes * 2 + 1 : backslashes;
    quoted.append(count, L'\\');
    quoted += c;
    backslashes = 0;
  }
  // Trailing backslashes precede the closing quote: double them.
  quoted.append(backslashes * 2, L'\\');
  quoted += L'"';
  return quoted;
}

std::wstring build_command_line(std::wstring_view program,
                                const std::vector<std::wstring>& arguments) {
  std::wstring line = L"\"";
  line += program;
  line += L"\"";
  for (const std::wstring& argument : arguments) {
    line += L' ';
    line += quote_argument(argument);
  }
  return line;
}

}  // namespace platform::windows

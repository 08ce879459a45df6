/*
 * Turns a system or Winsock error code into UTF-8 message text. The system allocates the wide
 * buffer, and it is freed once its text has been copied.
 */
#include <string>

#include "platform/error.hpp"
#include "platform/windows/wide_text.hpp"
#include "platform/windows/win32.hpp"

namespace platform {

// FormatMessage's text without its line break; Winsock codes are in the same table.
std::string system_error_text(int code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // A code with no system message gives, for example, "Unknown error 12345".
  if (length == 0 || buffer == nullptr) return "Unknown error " + std::to_string(code);
  std::wstring text(buffer, length);
  LocalFree(buffer);
  // Only the end is trimmed of CR, LF and spaces; line breaks inside the message stay.
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.pop_back();
  }
  return windows::from_wide_lossy(text);
}

}  // namespace platform

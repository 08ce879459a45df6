#pragma once

// UTF-8 paths and texts of the Env meet the UTF-16 texts of the Win32 API here.

#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace platform::windows {

// An error (ERROR_NO_UNICODE_TRANSLATION) for bytes that are not valid UTF-8 or hold a NUL.
Result<std::wstring> to_wide(std::string_view utf8);

// UTF-8 with every unpaired surrogate replaced by U+FFFD.
std::string from_wide_lossy(std::wstring_view utf16);

}  // namespace platform::windows

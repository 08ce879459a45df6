/*
 * Writes text to standard error, retrying partial writes, and ends the process without running
 * exit handlers. The writer restores the thread's last-error value afterwards, so callers can
 * still report that error.
 */
#include <cstdlib>

#include "platform/fatal.hpp"
#include "platform/windows/win32.hpp"

namespace platform {

void write_standard_error(std::string_view text) {
  const DWORD saved_error = GetLastError();
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  while (error != nullptr && error != INVALID_HANDLE_VALUE && !text.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1 << 20));
    // A failed write or a zero-byte write stops the loop, so a broken handle cannot make it spin.
    if (!WriteFile(error, text.data(), chunk, &written, nullptr) || written == 0) break;
    text.remove_prefix(written);
  }
  SetLastError(saved_error);
}

void exit_process(int status) {
  std::_Exit(status);
}

}  // namespace platform

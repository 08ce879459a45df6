#include "platform/exit_status.hpp"

#include <cstdio>

namespace platform {

std::string windows_exit_status_text(std::uint32_t code) {
  // Codes with the top bit set are NTSTATUS values, which read better in hexadecimal.
  if (code > 0x7FFFFFFFu) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%x", static_cast<unsigned>(code));
    return std::string("exit code: 0x") + digits;
  }
  return "exit code: " + std::to_string(code);
}

std::string posix_exit_status_text(const ExitStatus& status) {
  if (status.kind == ExitStatus::Kind::signaled) return "signal: " + std::to_string(status.code);
  return "exit code: " + std::to_string(status.code);
}

std::string exit_status_text(const ExitStatus& status) {
#ifdef _WIN32
  return windows_exit_status_text(status.code);
#else
  return posix_exit_status_text(status);
#endif
}

}  // namespace platform

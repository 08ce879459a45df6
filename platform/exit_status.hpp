#pragma once

#include <cstdint>
#include <string>

namespace platform {

// How a child ended: an exit with a (32-bit) code, or, on POSIX, a signal.
struct ExitStatus {
  enum class Kind { exited, signaled };
  Kind kind = Kind::exited;
  std::uint32_t code = 0;  // exit code, or signal number

  bool success() const { return kind == Kind::exited && code == 0; }
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// "exit code: N", decimal up to 0x7FFFFFFF, else "0x" and lower-case hexadecimal.
std::string windows_exit_status_text(std::uint32_t code);
// "exit code: N" for an exit, "signal: N" for a signal.
std::string posix_exit_status_text(const ExitStatus& status);
// The host's flavour.
std::string exit_status_text(const ExitStatus& status);

}  // namespace platform

#include <string.h>

#include "platform/error.hpp"

namespace platform {

namespace {

// strerror_r comes in two shapes; both are handled so either libc builds.
[[maybe_unused]] std::string from_strerror_r(int result, const char* buffer) {
  return result == 0 ? std::string(buffer) : std::string();
}
[[maybe_unused]] std::string from_strerror_r(const char* result, const char*) {
  return std::string(result);
}

}  // namespace

std::string system_error_text(int code) {
  char buffer[256] = {};
  std::string text = from_strerror_r(strerror_r(code, buffer, sizeof buffer), buffer);
  if (text.empty()) text = "Unknown error " + std::to_string(code);
  return text;
}

}  // namespace platform

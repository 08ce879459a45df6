/*
 * Each factory fixes the kind and text; only the system ones carry a code, which display adds
 * after the text, so code 13 ends its display with " (os error 13)".
 */
#include "platform/error.hpp"

namespace platform {

Error Error::system(int code) { return Error(ErrorKind::system, system_error_text(code), code); }
Error Error::system(std::string text, int code) {
  return Error(ErrorKind::system, std::move(text), code);
}
Error Error::framework(std::string text) { return Error(ErrorKind::framework, std::move(text), 0); }
Error Error::url(std::string text) { return Error(ErrorKind::url, std::move(text), 0); }
Error Error::message(std::string text) { return Error(ErrorKind::message, std::move(text), 0); }

std::string Error::display() const {
  if (kind_ == ErrorKind::system) return text_ + " (os error " + std::to_string(code_) + ")";
  return text_;
}

}  // namespace platform

#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace platform {

// The one error a start-up step can end with. It travels unchanged up to the setup hook.
enum class ErrorKind {
  system,     // file-system, process or socket error: the system's text and code
  framework,  // an error of the web-view framework, e.g. "unknown path"
  url,        // the URL parser's description
  message,    // a plain message that displays as itself
};

class Error {
 public:
  static Error system(int code);                    // text from the system's error table
  static Error system(std::string text, int code);  // text already known
  static Error framework(std::string text);
  static Error url(std::string text);
  static Error message(std::string text);

  ErrorKind kind() const { return kind_; }
  int code() const { return code_; }
  const std::string& text() const { return text_; }

  // "No such file or directory (os error 2)" for system errors, the text itself otherwise.
  std::string display() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  Error(ErrorKind kind, std::string text, int code)
      : kind_(kind), code_(code), text_(std::move(text)) {}
  ErrorKind kind_;
  int code_;
  std::string text_;
};

template <class T>
using Result = tl::expected<T, Error>;
using Status = tl::expected<void, Error>;

inline tl::unexpected<Error> fail(Error error) { return tl::unexpected<Error>(std::move(error)); }

// The system's description of an error code (strerror on POSIX, FormatMessage on Windows).
std::string system_error_text(int code);

}  // namespace platform

#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <version>
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace platform {

#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
// clang 14 with libstdc++ has no std::source_location: the members used here, from the builtins
// that it does have.
class SourceLocation {
 public:
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          std::uint_least32_t line = __builtin_LINE()) noexcept {
    return SourceLocation(file, line);
  }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr std::uint_least32_t line() const noexcept { return line_; }

 private:
  constexpr SourceLocation(const char* file, std::uint_least32_t line) : file_(file), line_(line) {}
  const char* file_;
  std::uint_least32_t line_;
};
#endif

// The name kept for this thread's fatal-error reports ("main", the context thread's name, ...).
void set_current_thread_name(std::string name);
std::string current_thread_name();

// Text written after every fatal-error report of the calling thread, before the process ends
// (the context thread's closing line). Empty: nothing.
void set_fatal_error_epilogue(std::string text);

// Writes to standard error, ignoring every error; never raises SIGPIPE.
void write_standard_error(std::string_view text);

// Ends the process at once with the status, without running static destructors.
[[noreturn]] void exit_process(int status);

// Writes one report (thread name, source position, message) to standard error and ends the
// process with status 101.
[[noreturn]] void fatal_error(std::string_view message,
                              SourceLocation where = SourceLocation::current());

// The report's text, without writing it.
std::string fatal_error_report(std::string_view thread_name, std::string_view message,
                               const SourceLocation& where);

}  // namespace platform

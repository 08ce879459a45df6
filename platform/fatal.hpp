#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace platform {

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
                              std::source_location where = std::source_location::current());

// The report's text, without writing it.
std::string fatal_error_report(std::string_view thread_name, std::string_view message,
                               const std::source_location& where);

}  // namespace platform

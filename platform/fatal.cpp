/*
 * Keeps a thread_local name (default "<unnamed>") and epilogue for each thread, and on a fatal
 * error writes the calling thread's report followed by its epilogue, then ends the process with
 * status 101. The two setters affect only the calling thread's later reports.
 */
#include "platform/fatal.hpp"

namespace platform {

namespace {

std::string& thread_name_slot() {
  thread_local std::string name = "<unnamed>";
  return name;
}

std::string& epilogue_slot() {
  thread_local std::string epilogue;
  return epilogue;
}

}  // namespace

void set_fatal_error_epilogue(std::string text) {
  epilogue_slot() = std::move(text);
}

void set_current_thread_name(std::string name) {
  thread_name_slot() = std::move(name);
}

std::string current_thread_name() {
  return thread_name_slot();
}

std::string fatal_error_report(std::string_view thread_name, std::string_view message,
                               const SourceLocation& where) {
  std::string report = "thread '";
  report.append(thread_name);
  report.append("' panicked at ");
  report.append(where.file_name());
  report.push_back(':');
  report.append(std::to_string(where.line()));
  report.append(":\n");
  report.append(message);
  report.push_back('\n');
  return report;
}

void fatal_error(std::string_view message, SourceLocation where) {
  write_standard_error(fatal_error_report(current_thread_name(), message, where) + epilogue_slot());
  exit_process(101);
}

}  // namespace platform

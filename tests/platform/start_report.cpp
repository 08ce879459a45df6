// A small program for the tests: it prepares its start as the shell does, then reports its
// arguments (one per line, hexadecimal) and which of the descriptors 0 to 2 are open.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "platform/env.hpp"
#include "platform/process_start.hpp"

int main() {
  platform::prepare_process_start();
  std::string report;
  for (const auto& argument : platform::default_env().command_line_arguments()) {
    report += "argument ";
    for (unsigned char byte : argument) {
      char digits[3];
      snprintf(digits, sizeof digits, "%02x", byte);
      report += digits;
    }
    report += "\n";
  }
  for (int fd = 0; fd <= 2; ++fd) {
    char target[256] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    report += "fd " + std::to_string(fd) + " " + (length > 0 ? target : "closed") + "\n";
  }
  const int opened = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  report += "next descriptor " + std::to_string(opened) + "\n";
  char status[8192] = {};
  if (read(opened, status, sizeof status - 1) > 0) {
    const std::string text = status;
    const auto at = text.find("SigIgn:");
    report += text.substr(at, text.find('\n', at) - at) + "\n";
  }
  // Written to a descriptor that may lead nowhere: the test reads it from a file.
  const int out = open(getenv("START_REPORT_FILE"), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (write(out, report.data(), report.size()) < 0) return 1;
  return 0;
}

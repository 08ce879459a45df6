/*
 * Does the POSIX work of process start: a closed standard descriptor 0 to 2 is filled with
 * /dev/null, SIGPIPE is ignored, and the command line is read once into a function-local static.
 */
#include "platform/process_start.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "platform/posix/posix_env.hpp"

namespace platform {

namespace posix {

namespace {

std::vector<std::string> read_command_line() {
  std::vector<std::string> arguments;
  const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return arguments;
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    // An interrupted read is retried. Zero (end of file) or any other error ends the loop, keeping
    // whatever was gathered.
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  // Every argument, the last one included, ends in a NUL byte.
  std::size_t start = 0;
  // Example: bytes "ls\0-l\0" give {"ls", "-l"}. If the final NUL were absent, npos still makes
  // the tail one argument.
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    arguments.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

void open_missing_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    // F_GETFD fails with EBADF only for a closed descriptor, so open descriptors and other errors
    // are skipped.
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is the missing one; it stays inheritable on purpose.
    const int opened = ::open("/dev/null", O_RDWR);
    // If the lowest free number was not fd, the new descriptor is not the one wanted and is closed
    // again.
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

}  // namespace

const std::vector<std::string>& process_command_line() {
  static const std::vector<std::string> arguments = read_command_line();
  return arguments;
}

}  // namespace posix

void prepare_process_start() {
  posix::open_missing_standard_descriptors();
  ::signal(SIGPIPE, SIG_IGN);
  // The result is discarded. The call only forces the static list to be filled now.
  posix::process_command_line();
}

}  // namespace platform

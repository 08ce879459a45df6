/*
 * Reads /proc to tell whether a process is alive, what its command line is and whether its initial
 * environment holds an exact NAME=value entry, and scans the numeric /proc entries for every
 * process that holds one. A file that cannot be read comes back empty, which each function treats
 * as absent: not alive, empty line, no entry. signal_process_carrying holds the process by a pidfd
 * before checking its environment.
 */
#include "process_scan.hpp"

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

namespace test_support {
namespace {

std::string read_proc_file(pid_t pid, const char* name) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Compares each NUL-separated entry whole, so "A=1" does not match "A=12". A last entry without a
// trailing NUL is still compared.
bool holds_entry(const std::string& environment, std::string_view entry) {
  std::string_view rest(environment);
  while (!rest.empty()) {
    auto end = rest.find('\0');
    if (rest.substr(0, end) == entry) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

bool process_alive(pid_t pid) {
  std::string stat = read_proc_file(pid, "stat");
  // The name in parentheses may itself hold ")" or spaces, so the state letter is read two
  // characters past the last ")": in "42 (a) b) S 1" it is S.
  auto name_end = stat.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= stat.size()) return false;
  // Z (zombie) and X (dead) count as ended.
  return stat[name_end + 2] != 'Z' && stat[name_end + 2] != 'X';
}

std::string process_command_line(pid_t pid) {
  std::string line = read_proc_file(pid, "cmdline");
  while (!line.empty() && line.back() == '\0') line.pop_back();
  std::replace(line.begin(), line.end(), '\0', ' ');
  return line;
}

bool process_carries_entry(pid_t pid, std::string_view entry) {
  return holds_entry(read_proc_file(pid, "environ"), entry);
}

bool signal_process_carrying(pid_t pid, std::string_view entry, int signal) {
  // The descriptor stays with this process: if it has ended meanwhile, the signal goes nowhere
  // even when its id is already another's.
  const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  // When pidfd_open fails, nothing is sent and the result is false.
  if (process < 0) return false;
  const bool sent = process_carries_entry(pid, entry) &&
                    ::syscall(SYS_pidfd_send_signal, process, signal, nullptr, 0) == 0;
  ::close(process);
  return sent;
}

std::vector<pid_t> processes_with_environment_entry(std::string_view entry) {
  std::vector<pid_t> found;
  // closedir closes the directory on every return.
  std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
  if (!proc) return found;
  while (dirent* item = readdir(proc.get())) {
    char* end = nullptr;
    long pid = std::strtol(item->d_name, &end, 10);
    // Skips names that are not numbers, such as "self", and this process itself.
    if (pid <= 0 || *end != '\0' || pid == getpid()) continue;
    // process_alive drops zombies, so a child not yet reaped does not count as a carrier.
    if (holds_entry(read_proc_file(pid, "environ"), entry) && process_alive(pid)) {
      found.push_back(static_cast<pid_t>(pid));
    }
  }
  return found;
}

}  // namespace test_support

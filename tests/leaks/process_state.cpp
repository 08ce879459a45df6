/*
 * Reads the Linux /proc tree to list a process's open descriptors and its children with their
 * state letters. zombie_children filters children_of down to state 'Z'. Each call scans afresh and
 * shares no state with other calls.
 */
#include "tests/leaks/process_state.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace leaks {

std::set<std::string> open_descriptors(pid_t pid) {
  const std::filesystem::path folder = "/proc/" + std::to_string(pid) + "/fd";
  std::set<std::string> found;
  std::error_code error;
  // With the error code, a folder that is gone (a process that has ended) gives an empty set
  // instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    if (error) continue;  // closed while listed (the listing's own descriptor, for one)
    // The listing's own descriptor points at this folder and is dropped, so that two listings can
    // compare equal.
    if (pid == getpid() && target == folder) continue;
    found.insert(entry.path().filename().string() + " -> " + target.string());
  }
  return found;
}

std::vector<ChildState> children_of(pid_t pid) {
  std::vector<ChildState> children;
  const std::string parent = std::to_string(pid);
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...: the command may hold spaces and parentheses.
    const auto close = line.rfind(')');
    // For "12 (a b) S 7 ...", the text after ") " is "S 7 ...", which gives state "S" and ppid
    // "7".
    if (close == std::string::npos || close + 2 > line.size()) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == parent && !state.empty()) {
      children.push_back({static_cast<pid_t>(std::stoi(name)), state[0]});
    }
  }
  return children;
}

std::vector<pid_t> zombie_children(pid_t pid) {
  std::vector<pid_t> zombies;
  for (const ChildState& child : children_of(pid)) {
    if (child.state == 'Z') zombies.push_back(child.pid);
  }
  return zombies;
}

}  // namespace leaks

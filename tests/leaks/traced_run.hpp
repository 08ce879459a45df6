#pragma once

// Runs a program as a child and, when traced, stops it at its very end (after it has asked to
// exit, before the system closes anything of it) to read what it still holds.

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/leaks/process_state.hpp"

namespace leaks {

struct ProgramRun {
  std::vector<std::string> command;      // the program's path first
  std::vector<std::string> environment;  // the whole environment, "NAME=value" each
  std::string folder;                    // the working folder
  std::string output_path;               // standard output and error go to these files;
  std::string error_path;                // standard input is /dev/null
  bool traced = true;
  std::chrono::seconds limit{120};  // then the program is killed
};

// What the process held at its end.
struct EndState {
  std::set<std::string> descriptors;
  std::vector<ChildState> children;
};

struct RunResult {
  // The exit status; -N when ended by signal N; nullopt when it could not be started.
  std::optional<int> status;
  bool killed_at_limit = false;
  std::optional<EndState> end_state;  // traced runs that reached their end
};

RunResult run_program(const ProgramRun& run);

}  // namespace leaks

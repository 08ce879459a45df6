#pragma once

// An Env that forwards to the host's, with the process's inputs (arguments, variables, known
// folders, clock) set by the test and single faults injected; folders, files and the stand-in
// server come from tests/support.

#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/env.hpp"
#include "tests/support/files.hpp"
#include "tests/support/stand_in_server.hpp"
#include "tests/support/temporary_folder.hpp"

namespace workspace_testing {

namespace fs = std::filesystem;
using test_support::install_python;
using test_support::read_bytes;
using test_support::TemporaryFolder;
using test_support::write_bytes;

// Every regular file below the folder (links not followed), by relative path, with its bytes.
std::map<std::string, std::string> file_tree(const fs::path& folder);

// Changes the process's current folder for the scope.
class ScopedCurrentFolder {
 public:
  explicit ScopedCurrentFolder(const fs::path& folder);
  ~ScopedCurrentFolder();

 private:
  fs::path previous_;
};

class TestEnv : public platform::EnvWrapper {
 public:
  TestEnv();

  // The process as the shell sees it.
  std::vector<std::string> arguments{"/opt/belvorin/BelvorinResearch"};
  std::map<std::string, std::string, std::less<>> variables;
  std::optional<std::string> executable;                 // nothing: the look-up fails
  std::map<platform::KnownFolder, std::string> folders;  // a missing entry fails its look-up
  std::optional<platform::Error> current_folder_error;
  std::optional<std::int64_t> clock;

  // Faults: reading fails at once, or after this many bytes; other operations fail on a path.
  std::set<std::string> unreadable;
  std::map<std::string, std::size_t> readable_bytes;
  std::map<std::string, platform::Error> create_folder_errors;
  std::map<std::string, platform::Error> copy_errors;

  // What the shell did.
  std::vector<platform::ChildSpec> children;
  std::vector<std::pair<std::string, std::string>> copies;
  std::vector<std::pair<std::string, std::string>> renames;
  std::vector<std::string> opened;

  std::vector<std::string> command_line_arguments() override { return arguments; }
  std::optional<std::string> read_environment_variable(std::string_view name) override;
  platform::Result<std::string> executable_folder() override;
  platform::Result<std::string> current_folder() override;
  std::optional<std::string> known_folder(platform::KnownFolder folder) override;
  platform::Status create_folder_tree(const std::string& path) override;
  platform::Result<std::string> read_whole_file(const std::string& path) override;
  platform::Result<std::unique_ptr<platform::ReadableFile>> open_for_reading(
      const std::string& path) override;
  platform::Status copy_file(const std::string& from, const std::string& to) override;
  platform::Status rename_path(const std::string& from, const std::string& to) override;
  platform::Result<platform::CompletedChild> run_child_to_completion(
      const platform::ChildSpec& spec) override;
  std::int64_t unix_time_now_nanoseconds() override;
};

platform::Error injected_error();

}  // namespace workspace_testing

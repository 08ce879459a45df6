/*
 * Test doubles for the shell's environment: TestEnv forwards each call to the host's Env unless
 * the test has set a value or a fault for it. Overrides that touch paths or children first record
 * the call in a public vector, then check for an injected fault keyed by the exact path string,
 * then forward. Read faults either fail at once or, through FailingReadableFile, after a byte
 * budget. Every injected fault is the same system error built by injected_error.
 */
#include "tests/workspace/workspace_test_support.hpp"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace workspace_testing {

namespace {

// Delivers the first bytes of the file, then fails as a broken medium would.
class FailingReadableFile : public platform::ReadableFile {
 public:
  FailingReadableFile(std::unique_ptr<platform::ReadableFile> file, std::size_t remaining)
      : file_(std::move(file)), remaining_(remaining) {}

  // A request is capped at the remaining budget, so no read goes past it. With 10 bytes left and a
  // 4096-byte buffer, at most 10 are read; once they are used up, the next call fails.
  platform::Result<std::size_t> read(std::span<char> buffer) override {
    if (remaining_ == 0) return platform::fail(injected_error());
    auto count = file_->read(buffer.first(std::min(buffer.size(), remaining_)));
    // A failed underlying read leaves the budget unchanged and passes its error through.
    if (count) remaining_ -= *count;
    return count;
  }

 private:
  std::unique_ptr<platform::ReadableFile> file_;
  std::size_t remaining_;
};

}  // namespace

// Faults use EIO so they look like a system failure rather than a plain message.
platform::Error injected_error() {
  return platform::Error::system("Injected fault", EIO);
}

std::map<std::string, std::string> file_tree(const fs::path& folder) {
  std::map<std::string, std::string> tree;
  // A missing folder gives an empty tree instead of letting the iterator throw.
  if (!fs::exists(folder)) return tree;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // Links and folders are skipped; only regular files are read.
    if (entry.is_symlink() || !entry.is_regular_file()) continue;
    tree[fs::relative(entry.path(), folder).string()] = read_bytes(entry.path()).value();
  }
  return tree;
}

// The previous folder is captured before the change so the destructor can restore it.
ScopedCurrentFolder::ScopedCurrentFolder(const fs::path& folder) : previous_(fs::current_path()) {
  fs::current_path(folder);
}

ScopedCurrentFolder::~ScopedCurrentFolder() {
  fs::current_path(previous_);
}

TestEnv::TestEnv() : EnvWrapper(platform::default_env()) {}

// variables uses std::less<>, so the string_view finds its entry without building a string.
std::optional<std::string> TestEnv::read_environment_variable(std::string_view name) {
  auto found = variables.find(name);
  if (found == variables.end()) return std::nullopt;
  return found->second;
}

platform::Result<std::string> TestEnv::executable_folder() {
  // An unset executable makes the look-up fail instead of falling back to the host.
  if (!executable) return platform::fail(injected_error());
  return *executable;
}

platform::Result<std::string> TestEnv::current_folder() {
  if (current_folder_error) return platform::fail(*current_folder_error);
  return EnvWrapper::current_folder();
}

std::optional<std::string> TestEnv::known_folder(platform::KnownFolder folder) {
  auto found = folders.find(folder);
  if (found == folders.end()) return std::nullopt;
  return found->second;
}

platform::Status TestEnv::create_folder_tree(const std::string& path) {
  if (auto found = create_folder_errors.find(path); found != create_folder_errors.end()) {
    return platform::fail(found->second);
  }
  return EnvWrapper::create_folder_tree(path);
}

// A path with a byte budget fails a whole-file read outright, since that read cannot stop partway;
// the path is recorded in opened even on failure.
platform::Result<std::string> TestEnv::read_whole_file(const std::string& path) {
  opened.push_back(path);
  if (unreadable.contains(path) || readable_bytes.contains(path)) {
    return platform::fail(injected_error());
  }
  return EnvWrapper::read_whole_file(path);
}

platform::Result<std::unique_ptr<platform::ReadableFile>> TestEnv::open_for_reading(
    const std::string& path) {
  opened.push_back(path);
  if (unreadable.contains(path)) return platform::fail(injected_error());
  auto file = EnvWrapper::open_for_reading(path);
  auto limit = readable_bytes.find(path);
  // An open that failed passes its error through, and a path with no budget keeps the host's file
  // as is.
  if (!file || limit == readable_bytes.end()) return file;
  return std::make_unique<FailingReadableFile>(std::move(*file), limit->second);
}

platform::Status TestEnv::copy_file(const std::string& from, const std::string& to) {
  // The copy is recorded before the fault check, and faults are keyed by the destination path.
  copies.emplace_back(from, to);
  if (auto found = copy_errors.find(to); found != copy_errors.end()) {
    return platform::fail(found->second);
  }
  return EnvWrapper::copy_file(from, to);
}

platform::Status TestEnv::rename_path(const std::string& from, const std::string& to) {
  renames.emplace_back(from, to);
  return EnvWrapper::rename_path(from, to);
}

platform::Result<platform::CompletedChild> TestEnv::run_child_to_completion(
    const platform::ChildSpec& spec) {
  // The spec is recorded before running, so tests can inspect it even when starting the child
  // fails.
  children.push_back(spec);
  return EnvWrapper::run_child_to_completion(spec);
}

std::int64_t TestEnv::unix_time_now_nanoseconds() {
  // A set clock freezes time at that value for every call.
  return clock ? *clock : EnvWrapper::unix_time_now_nanoseconds();
}

}  // namespace workspace_testing

/*
 * Stubs out platform::Env so framework code can run in tests with no file system, processes,
 * network, threads or clock behind it. Every method that returns a Result or Status goes through
 * the one private failure(), so callers all see the same error text. Plain look-ups answer with
 * empty, false or zero values instead. The class keeps no state, so a single instance can serve
 * any number of applications.
 */
#pragma once

// An Env that has nothing: every look-up finds nothing and every operation fails. The framework
// only hands it on, so its tests need no real host.

#include "platform/env.hpp"

namespace framework_tests {

// Every override ignores its arguments, so a given method answers the same whatever path, spec or
// handle it is given.
class NullEnv : public platform::Env {
 public:
  std::vector<std::string> command_line_arguments() override { return {}; }
  std::optional<std::string> read_environment_variable(std::string_view) override { return {}; }
  // Both folder queries fail rather than return an empty path, so code that builds paths from them
  // takes its error branch.
  platform::Result<std::string> executable_folder() override { return failure(); }
  platform::Result<std::string> current_folder() override { return failure(); }
  std::optional<std::string> known_folder(platform::KnownFolder) override { return {}; }
  // Reports nothing as present, for every path.
  bool path_exists(const std::string&) override { return false; }
  bool is_existing_file(const std::string&) override { return false; }
  platform::Result<platform::FileKind> file_kind(const std::string&, platform::Links) override {
    return failure();
  }
  platform::Status create_folder_tree(const std::string&) override { return failure(); }
  platform::Status write_file(const std::string&, std::string_view) override { return failure(); }
  platform::Result<std::string> read_whole_file(const std::string&) override { return failure(); }
  platform::Result<std::unique_ptr<platform::ReadableFile>> open_for_reading(
      const std::string&) override {
    return failure();
  }
  platform::Result<std::vector<platform::FolderEntry>> list_folder(const std::string&) override {
    return failure();
  }
  platform::Status copy_file(const std::string&, const std::string&, platform::Flush) override {
    return failure();
  }
  platform::Status rename_path(const std::string&, const std::string&) override {
    return failure();
  }
  platform::Result<bool> rename_path_if_absent(const std::string&, const std::string&) override {
    return failure();
  }
  platform::Result<bool> remove_partial_copy(const std::string&) override { return failure(); }
  platform::Result<std::string> canonicalize_path(const std::string&) override { return failure(); }
  platform::Result<std::unique_ptr<platform::FileHandle>> open_append_file(
      const std::string&) override {
    return failure();
  }
  platform::Result<platform::CompletedChild> run_child_to_completion(
      const platform::ChildSpec&) override {
    return failure();
  }
  platform::Result<std::unique_ptr<platform::Child>> start_child(const platform::ChildSpec&,
                                                                 platform::FileHandle&,
                                                                 platform::FileHandle&) override {
    return failure();
  }
  platform::Result<std::unique_ptr<platform::Connection>> connect_with_timeout(
      std::string_view, std::uint16_t, std::chrono::milliseconds) override {
    return failure();
  }
  platform::Result<std::unique_ptr<platform::Listener>> bind_loopback_listener(
      std::string_view, std::uint16_t) override {
    return failure();
  }
  // A default-constructed time, the same on every call, so any elapsed time measured between two
  // calls comes out zero.
  platform::MonotonicTime monotonic_now() override { return {}; }
  // Returns at once without waiting.
  void sleep_for(std::chrono::nanoseconds) override {}
  std::int64_t unix_time_now_nanoseconds() override { return 0; }
  // Fails without running the function it was given.
  platform::Result<std::unique_ptr<platform::Thread>> spawn_thread(platform::ThreadOptions,
                                                                   std::function<void()>) override {
    return failure();
  }

 private:
  // tl::unexpected converts to any Result<T> and to Status, so this one helper serves every
  // failing method.
  static tl::unexpected<platform::Error> failure() {
    return platform::fail(platform::Error::message("not available in this test"));
  }
};

}  // namespace framework_tests

/*
 * Declares the POSIX implementation of the platform Env interface. One final class overrides Env's
 * methods for environment queries, files, child processes, IPv4 sockets, clocks and threads.
 * process_command_line reads /proc/self/cmdline on its first call and returns that same cached
 * list afterwards. prepare_process_start calls it during process start so the list is filled
 * early.
 */
#pragma once

#include <string>
#include <vector>

#include "platform/env.hpp"

namespace platform::posix {

// The process's own arguments from /proc/self/cmdline, read on the first call and kept.
const std::vector<std::string>& process_command_line();

// Declares no fields of its own, so each method works only from its arguments and the operating
// system.
class PosixEnv final : public Env {
 public:
  std::vector<std::string> command_line_arguments() override;
  std::optional<std::string> read_environment_variable(std::string_view name) override;
  Result<std::string> executable_folder() override;
  Result<std::string> current_folder() override;
  std::optional<std::string> known_folder(KnownFolder folder) override;

  bool path_exists(const std::string& path) override;
  bool is_existing_file(const std::string& path) override;
  Result<FileKind> file_kind(const std::string& path, Links links) override;
  Status create_folder_tree(const std::string& path) override;
  Status write_file(const std::string& path, std::string_view data) override;
  Result<std::string> read_whole_file(const std::string& path) override;
  Result<std::unique_ptr<ReadableFile>> open_for_reading(const std::string& path) override;
  Result<std::vector<FolderEntry>> list_folder(const std::string& path) override;
  Status copy_file(const std::string& from, const std::string& to, Flush flush) override;
  Status rename_path(const std::string& from, const std::string& to) override;
  Result<bool> rename_path_if_absent(const std::string& from, const std::string& to) override;
  Result<bool> remove_partial_copy(const std::string& path) override;
  Result<std::string> canonicalize_path(const std::string& path) override;
  Result<std::unique_ptr<FileHandle>> open_append_file(const std::string& path) override;

  Result<CompletedChild> run_child_to_completion(const ChildSpec& spec) override;
  Result<std::unique_ptr<Child>> start_child(const ChildSpec& spec, FileHandle& standard_output,
                                             FileHandle& standard_error) override;

  // Rejects a timeout of zero or less with EINVAL and accepts only a dotted IPv4 address. It waits
  // at most timeout for the connect, then returns the socket in blocking mode.
  Result<std::unique_ptr<Connection>> connect_with_timeout(
      std::string_view ipv4_address, std::uint16_t port,
      std::chrono::milliseconds timeout) override;
  // Binds with SO_REUSEADDR and listens with a backlog of 128 on whatever address is passed. The
  // name alone does not narrow it further.
  Result<std::unique_ptr<Listener>> bind_loopback_listener(std::string_view ipv4_address,
                                                           std::uint16_t port) override;

  MonotonicTime monotonic_now() override;
  void sleep_for(std::chrono::nanoseconds duration) override;
  std::int64_t unix_time_now_nanoseconds() override;

  // A requested stack size is raised to at least PTHREAD_STACK_MIN and rounded up to whole pages.
  // A body that throws ends in fatal_error.
  Result<std::unique_ptr<Thread>> spawn_thread(ThreadOptions options,
                                               std::function<void()> body) override;
};

}  // namespace platform::posix

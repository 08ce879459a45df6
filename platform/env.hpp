#pragma once

// The operating-system seam. Everything the shell and the framework ask of the host goes through
// an Env: one production implementation per host, and EnvWrapper for tests that inject faults or
// fake the clock. Paths are byte strings in the host's flavour (UTF-8 on Windows).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.hpp"
#include "platform/exit_status.hpp"

namespace platform {

// A reading of the monotonic clock; only differences mean anything.
using MonotonicTime = std::chrono::nanoseconds;

enum class KnownFolder { documents, roaming_app_data, local_app_data };

// The process-creation flag that keeps a child without a console window.
inline constexpr std::uint32_t CREATE_NO_WINDOW = 0x08000000;

// What a path names. A symbolic link (or name-surrogate reparse point) is `link` only when the
// query does not follow links; `special` is a FIFO, socket or device.
enum class FileKind { regular_file, folder, link, special };
enum class Links { followed, not_followed };

// Whether a copy's bytes reach the disk before its name replaces the old entry. A crash of the
// process never needs it (the rename is atomic either way); a power loss does, at about 5 ms a
// file, so it is asked for only where nothing would repair a lost copy later.
enum class Flush { no, before_rename };

// The name a copy is written under until it is complete, in the destination's folder: "."
// followed by "belvorin-partial-" and 16 lowercase hexadecimal digits. It begins with ".", so
// the retirement rule never takes it, and a sync removes such a file that the installed folder
// does not hold itself (what an interrupted copy left).
inline constexpr std::string_view PARTIAL_COPY_PREFIX = ".belvorin-partial-";
std::string partial_copy_name(std::uint64_t unique);
bool is_partial_copy_name(std::string_view name);

struct FolderEntry {
  std::string name;
  // A real folder: listed as a directory and not a symbolic link (or name-surrogate reparse
  // point). A link to a folder is not a folder here.
  bool is_folder = false;
};

// A file opened for reading in blocks.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // Fills up to buffer.size() bytes; 0 means end of file.
  virtual Result<std::size_t> read(std::span<char> buffer) = 0;
};

// An open file that a child can inherit as standard output or error (the log file).
class FileHandle {
 public:
  virtual ~FileHandle() = default;
  virtual Result<std::unique_ptr<FileHandle>> duplicate() = 0;
};

struct ChildSpec {
  std::string program;
  std::vector<std::string> arguments;  // not including the program itself
  std::optional<std::string> working_folder;
  // Set in the child's environment, each replacing an inherited variable of the same name.
  std::vector<std::pair<std::string, std::string>> environment_additions;
  std::uint32_t creation_flags = CREATE_NO_WINDOW;
};

struct CompletedChild {
  ExitStatus status;
  std::string standard_output;
  std::string standard_error;
};

// A running child. Destroying it releases the shell's handles; the process keeps running and is
// never stopped (on POSIX it is reaped by its own pid when it ends, so no zombie stays).
class Child {
 public:
  virtual ~Child() = default;
  // The exit status once the child has ended, nothing while it runs.
  virtual Result<std::optional<ExitStatus>> poll_exit() = 0;
  virtual std::int64_t process_id() const = 0;
};

class Connection {
 public:
  virtual ~Connection() = default;  // closes the socket
  virtual Status set_receive_timeout(std::chrono::milliseconds timeout) = 0;
  // Bytes accepted; never raises SIGPIPE.
  virtual Result<std::size_t> send(std::string_view data) = 0;
  // Bytes received; 0 at end of stream. A receive time-out is an error.
  virtual Result<std::size_t> receive(std::span<char> buffer) = 0;
  // As receive, but waiting no longer than `limit` either: whichever of the receive time-out and
  // the limit passes first ends the wait with a time-out error.
  virtual Result<std::size_t> receive_within(std::span<char> buffer,
                                             std::chrono::milliseconds limit) = 0;
};

class Listener {
 public:
  virtual ~Listener() = default;  // closes the socket
};

class Thread {
 public:
  virtual ~Thread() = default;  // a thread neither joined nor detached is detached
  virtual void join() = 0;
  virtual void detach() = 0;
};

struct ThreadOptions {
  std::optional<std::string> name;        // kept for fatal-error reports
  std::optional<std::size_t> stack_size;  // bytes; default stack otherwise
};

class Env {
 public:
  virtual ~Env() = default;

  // Process
  // The process's own arguments, the program's path first, as the system gave them.
  virtual std::vector<std::string> command_line_arguments() = 0;
  virtual std::optional<std::string> read_environment_variable(std::string_view name) = 0;
  virtual Result<std::string> executable_folder() = 0;
  virtual Result<std::string> current_folder() = 0;
  // Nothing when the known folder cannot be found.
  virtual std::optional<std::string> known_folder(KnownFolder folder) = 0;

  // Files and folders
  // True when the metadata of the path can be read (links followed); false otherwise.
  virtual bool path_exists(const std::string& path) = 0;
  // True when the path, links followed, names something that is not a folder.
  virtual bool is_existing_file(const std::string& path) = 0;
  // What the path names, or the error of its metadata query.
  virtual Result<FileKind> file_kind(const std::string& path, Links links) = 0;
  // Creates the folder and its missing parents; an existing folder, and the empty path (the
  // current folder), are fine.
  virtual Status create_folder_tree(const std::string& path) = 0;
  // Creates or truncates the file and writes all of data.
  virtual Status write_file(const std::string& path, std::string_view data) = 0;
  // The two reads take regular files only (links followed): a folder, FIFO, socket or device is
  // refused without being opened for a blocking read.
  virtual Result<std::string> read_whole_file(const std::string& path) = 0;
  virtual Result<std::unique_ptr<ReadableFile>> open_for_reading(const std::string& path) = 0;
  // Entries in the order the system lists them, without "." and "..".
  virtual Result<std::vector<FolderEntry>> list_folder(const std::string& path) = 0;
  // Copies a regular file (links followed) under a partial-copy name in the folder of `to`, then
  // renames it over `to`: a crash leaves the old entry or the whole copy, and a link or a hard
  // link at `to` is replaced as an entry, never written through. The copy has the source's
  // permission bits. On failure nothing of the copy is left.
  virtual Status copy_file(const std::string& from, const std::string& to, Flush flush) = 0;
  // Replaces an existing file at `to`.
  virtual Status rename_path(const std::string& from, const std::string& to) = 0;
  // Moves only while nothing bears the name `to`: false, with nothing moved, when it is taken.
  virtual Result<bool> rename_path_if_absent(const std::string& from, const std::string& to) = 0;
  // Removes what an interrupted copy left: the regular file at the path (never a link, a folder
  // or anything else, which is kept), unless a copy still writes it (a second start's sync at the
  // same time). True when it was removed, false when it was kept.
  virtual Result<bool> remove_partial_copy(const std::string& path) = 0;
  // The final absolute path of an existing file or folder (on Windows in its "\\?\" form).
  virtual Result<std::string> canonicalize_path(const std::string& path) = 0;
  // Opened for appending, created when missing, never truncated.
  virtual Result<std::unique_ptr<FileHandle>> open_append_file(const std::string& path) = 0;

  // Processes
  // Standard input from the null device, both outputs captured and read while the child runs;
  // waits without a time limit.
  virtual Result<CompletedChild> run_child_to_completion(const ChildSpec& spec) = 0;
  // Standard input inherited; the two handles become the child's standard output and error.
  virtual Result<std::unique_ptr<Child>> start_child(const ChildSpec& spec,
                                                     FileHandle& standard_output,
                                                     FileHandle& standard_error) = 0;

  // Loopback sockets
  virtual Result<std::unique_ptr<Connection>> connect_with_timeout(
      std::string_view ipv4_address, std::uint16_t port, std::chrono::milliseconds timeout) = 0;
  virtual Result<std::unique_ptr<Listener>> bind_loopback_listener(std::string_view ipv4_address,
                                                                   std::uint16_t port) = 0;

  // Clocks
  virtual MonotonicTime monotonic_now() = 0;
  virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
  // Nanoseconds since 1970-01-01 UTC in 100 ns steps; negative for a clock set before 1970.
  virtual std::int64_t unix_time_now_nanoseconds() = 0;

  // Threads
  virtual Result<std::unique_ptr<Thread>> spawn_thread(ThreadOptions options,
                                                       std::function<void()> body) = 0;
};

// Time since `start`, never negative.
std::chrono::nanoseconds elapsed_since(Env& env, MonotonicTime start);

// The whole file (opened with open_for_reading) when it holds at most `max_bytes` bytes; beyond
// that an error, after reading no more than max_bytes + 1 bytes whatever the file is.
Result<std::string> read_file_within(Env& env, const std::string& path, std::size_t max_bytes);

// The same, as text: also an error when the bytes are not valid UTF-8.
Result<std::string> read_text_file(Env& env, const std::string& path, std::size_t max_bytes);

// The host's production Env, created once and never destroyed.
Env& default_env();

// Forwards every call to another Env; tests override single operations.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env& target) : target_(target) {}
  Env& target() { return target_; }

  std::vector<std::string> command_line_arguments() override {
    return target_.command_line_arguments();
  }
  std::optional<std::string> read_environment_variable(std::string_view name) override {
    return target_.read_environment_variable(name);
  }
  Result<std::string> executable_folder() override { return target_.executable_folder(); }
  Result<std::string> current_folder() override { return target_.current_folder(); }
  std::optional<std::string> known_folder(KnownFolder folder) override {
    return target_.known_folder(folder);
  }
  bool path_exists(const std::string& path) override { return target_.path_exists(path); }
  bool is_existing_file(const std::string& path) override { return target_.is_existing_file(path); }
  Result<FileKind> file_kind(const std::string& path, Links links) override {
    return target_.file_kind(path, links);
  }
  Status create_folder_tree(const std::string& path) override {
    return target_.create_folder_tree(path);
  }
  Status write_file(const std::string& path, std::string_view data) override {
    return target_.write_file(path, data);
  }
  Result<std::string> read_whole_file(const std::string& path) override {
    return target_.read_whole_file(path);
  }
  Result<std::unique_ptr<ReadableFile>> open_for_reading(const std::string& path) override {
    return target_.open_for_reading(path);
  }
  Result<std::vector<FolderEntry>> list_folder(const std::string& path) override {
    return target_.list_folder(path);
  }
  Status copy_file(const std::string& from, const std::string& to, Flush flush) override {
    return target_.copy_file(from, to, flush);
  }
  Status rename_path(const std::string& from, const std::string& to) override {
    return target_.rename_path(from, to);
  }
  Result<bool> rename_path_if_absent(const std::string& from, const std::string& to) override {
    return target_.rename_path_if_absent(from, to);
  }
  Result<bool> remove_partial_copy(const std::string& path) override {
    return target_.remove_partial_copy(path);
  }
  Result<std::string> canonicalize_path(const std::string& path) override {
    return target_.canonicalize_path(path);
  }
  Result<std::unique_ptr<FileHandle>> open_append_file(const std::string& path) override {
    return target_.open_append_file(path);
  }
  Result<CompletedChild> run_child_to_completion(const ChildSpec& spec) override {
    return target_.run_child_to_completion(spec);
  }
  Result<std::unique_ptr<Child>> start_child(const ChildSpec& spec, FileHandle& standard_output,
                                             FileHandle& standard_error) override {
    return target_.start_child(spec, standard_output, standard_error);
  }
  Result<std::unique_ptr<Connection>> connect_with_timeout(
      std::string_view ipv4_address, std::uint16_t port,
      std::chrono::milliseconds timeout) override {
    return target_.connect_with_timeout(ipv4_address, port, timeout);
  }
  Result<std::unique_ptr<Listener>> bind_loopback_listener(std::string_view ipv4_address,
                                                           std::uint16_t port) override {
    return target_.bind_loopback_listener(ipv4_address, port);
  }
  MonotonicTime monotonic_now() override { return target_.monotonic_now(); }
  void sleep_for(std::chrono::nanoseconds duration) override { target_.sleep_for(duration); }
  std::int64_t unix_time_now_nanoseconds() override { return target_.unix_time_now_nanoseconds(); }
  Result<std::unique_ptr<Thread>> spawn_thread(ThreadOptions options,
                                               std::function<void()> body) override {
    return target_.spawn_thread(std::move(options), std::move(body));
  }

 private:
  Env& target_;
};

}  // namespace platform

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include "platform/posix/file_descriptor.hpp"
#include "platform/posix/posix_env.hpp"
#include "platform/posix/posix_file_handle.hpp"

namespace platform::posix {

namespace {

// The system reads a path up to its first NUL byte, so "ws/a\0.html" would name "ws/a". A path
// that holds one names nothing (as on Windows).
bool holds_nul(const std::string& path) {
  return path.find('\0') != std::string::npos;
}

Status refuse_nul(const std::string& path) {
  if (holds_nul(path)) return fail(Error::system(EINVAL));
  return {};
}

Result<FileDescriptor> open_file(const std::string& path, int flags, mode_t mode = 0666) {
  if (auto refused = refuse_nul(path); !refused) return fail(refused.error());
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(last_error());
  return FileDescriptor(fd);
}

FileKind kind_of(const struct stat& status) {
  if (S_ISREG(status.st_mode)) return FileKind::regular_file;
  if (S_ISDIR(status.st_mode)) return FileKind::folder;
  if (S_ISLNK(status.st_mode)) return FileKind::link;
  return FileKind::special;
}

Error not_a_regular_file(const struct stat& status) {
  if (S_ISDIR(status.st_mode)) return Error::system(EISDIR);
  return Error::system("Not a regular file", EINVAL);
}

// Opened without blocking (a FIFO would otherwise wait for a writer) and without becoming a
// controlling terminal; then whatever is not a regular file is refused before anything is read.
Result<FileDescriptor> open_regular_file(const std::string& path) {
  auto fd = open_file(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd) return fd;
  struct stat status {};
  if (::fstat(fd->get(), &status) != 0) return fail(last_error());
  if (!S_ISREG(status.st_mode)) return fail(not_a_regular_file(status));
  return fd;
}

Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return fail(last_error());
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Result<std::size_t> read_some(int fd, std::span<char> buffer) {
  for (;;) {
    const ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return fail(last_error());
  }
}

// Closes and reports what the close says: for a written file it may be the first word of a
// failed write. The descriptor is gone either way.
Status close_checked(FileDescriptor& fd) {
  if (::close(fd.release()) != 0 && errno != EINTR) return fail(last_error());
  return {};
}

class PosixReadableFile final : public ReadableFile {
 public:
  explicit PosixReadableFile(FileDescriptor fd) : fd_(std::move(fd)) {}
  Result<std::size_t> read(std::span<char> buffer) override { return read_some(fd_.get(), buffer); }

 private:
  FileDescriptor fd_;
};

bool is_folder_entry(int folder_fd, const dirent& entry) {
  if (entry.d_type == DT_DIR) return true;
  if (entry.d_type != DT_UNKNOWN) return false;
  struct stat status {};
  if (::fstatat(folder_fd, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return S_ISDIR(status.st_mode);
}

std::string parent_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

Status copy_by_reading(int from, int to) {
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    auto count = read_some(from, buffer);
    if (!count) return fail(count.error());
    if (*count == 0) return {};
    if (auto written = write_all(to, std::string_view(buffer.data(), *count)); !written) {
      return written;
    }
  }
}

// In the kernel where the file systems allow it, as cp does; by reading and writing otherwise.
Status copy_contents(int from, int to) {
  for (bool first = true;; first = false) {
    const ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
    if (copied == 0) return {};
    if (copied > 0) continue;
    if (errno == EINTR) continue;
    const bool unsupported = errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                             errno == EOPNOTSUPP || errno == EBADF;
    if (!first || !unsupported) return fail(last_error());
    return copy_by_reading(from, to);
  }
}

std::uint64_t unique_number() {
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t value = 0;
  if (::getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value)) {
    return value;
  }
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  value = (static_cast<std::uint64_t>(::getpid()) << 40) ^
          static_cast<std::uint64_t>(now.tv_nsec + now.tv_sec * 1'000'000'000LL) ^ ++counter;
  return value;
}

// The partial copy's path: in the destination's folder, which may be the current one.
std::string partial_copy_path(const std::string& to, std::uint64_t unique) {
  const std::size_t slash = to.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : to.substr(0, slash + 1);
  return folder + partial_copy_name(unique);
}

// A copy holds an exclusive lock on its partial file from its creation until its rename, so that
// the cleanup of another sync (a second start at the same time) leaves it alone. False when
// someone else holds the lock; a file system without such locks has nobody holding one.
bool lock_without_waiting(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EINTR) return errno != EWOULDBLOCK;
  }
}

// Locked and still named: a cleanup that came between its creation and the lock removed it.
bool keeps_partial_copy(int fd) {
  struct stat status {};
  return lock_without_waiting(fd) && ::fstat(fd, &status) == 0 && status.st_nlink > 0;
}

// A new file of its own under a partial-copy name, locked; an existing entry is never opened.
Result<std::pair<FileDescriptor, std::string>> create_partial_copy(const std::string& to) {
  for (int attempt = 0;; ++attempt) {
    std::string path = partial_copy_path(to, unique_number());
    auto fd = open_file(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd && keeps_partial_copy(fd->get())) return std::pair(std::move(*fd), std::move(path));
    if (!fd && fd.error().code() != EEXIST) return fail(fd.error());
    if (attempt == 8) return fail(fd ? Error::system(EBUSY) : fd.error());
  }
}

Status fill_partial_copy(int from, int to, mode_t mode, Flush flush) {
  if (auto copied = copy_contents(from, to); !copied) return copied;
  if (::fchmod(to, mode) != 0) return fail(last_error());
  if (flush == Flush::before_rename && ::fdatasync(to) != 0) return fail(last_error());
  return {};
}

}  // namespace

Result<std::unique_ptr<FileHandle>> PosixFileHandle::duplicate() {
  const int copy = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return fail(last_error());
  return std::make_unique<PosixFileHandle>(FileDescriptor(copy));
}

bool PosixEnv::path_exists(const std::string& path) {
  struct stat status {};
  return !holds_nul(path) && ::stat(path.c_str(), &status) == 0;
}

bool PosixEnv::is_existing_file(const std::string& path) {
  struct stat status {};
  return !holds_nul(path) && ::stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

Result<FileKind> PosixEnv::file_kind(const std::string& path, Links links) {
  if (auto refused = refuse_nul(path); !refused) return fail(refused.error());
  struct stat status {};
  const int queried =
      links == Links::followed ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status);
  if (queried != 0) return fail(last_error());
  return kind_of(status);
}

Status PosixEnv::create_folder_tree(const std::string& path) {
  // The empty path names the current folder, which exists.
  if (path.empty()) return {};
  if (auto refused = refuse_nul(path); !refused) return refused;
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  const int error = errno;
  if (error == EEXIST) {
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return {};
    return fail(Error::system(EEXIST));
  }
  if (error != ENOENT) return fail(Error::system(error));
  const std::string parent = parent_of(path);
  if (parent.empty() || parent == path) return fail(Error::system(error));
  if (auto created = create_folder_tree(parent); !created) return created;
  if (::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) return {};
  return fail(last_error());
}

Status PosixEnv::write_file(const std::string& path, std::string_view data) {
  // A FIFO without a reader would hold the open until one came; without blocking it fails.
  auto fd = open_file(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY);
  if (!fd) return fail(fd.error());
  if (auto written = write_all(fd->get(), data); !written) return written;
  return close_checked(*fd);
}

Result<std::string> PosixEnv::read_whole_file(const std::string& path) {
  auto fd = open_regular_file(path);
  if (!fd) return fail(fd.error());
  std::string contents;
  char buffer[65536];
  for (;;) {
    auto count = read_some(fd->get(), buffer);
    if (!count) return fail(count.error());
    if (*count == 0) return contents;
    contents.append(buffer, *count);
  }
}

Result<std::unique_ptr<ReadableFile>> PosixEnv::open_for_reading(const std::string& path) {
  auto fd = open_regular_file(path);
  if (!fd) return fail(fd.error());
  return std::make_unique<PosixReadableFile>(std::move(*fd));
}

Result<std::vector<FolderEntry>> PosixEnv::list_folder(const std::string& path) {
  auto fd = open_file(path, O_RDONLY | O_DIRECTORY);
  if (!fd) return fail(fd.error());
  DIR* folder = ::fdopendir(fd->get());
  if (folder == nullptr) return fail(last_error());
  const int folder_fd = fd->release();  // the stream owns the descriptor from here on
  std::unique_ptr<DIR, int (*)(DIR*)> stream(folder, &::closedir);
  std::vector<FolderEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(folder);
    if (entry == nullptr) {
      if (errno != 0) return fail(last_error());
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back({std::string(name), is_folder_entry(folder_fd, *entry)});
  }
  return entries;
}

Status PosixEnv::copy_file(const std::string& from, const std::string& to, Flush flush) {
  if (auto refused = refuse_nul(to); !refused) return refused;
  auto source = open_regular_file(from);
  if (!source) return fail(source.error());
  struct stat source_status {};
  if (::fstat(source->get(), &source_status) != 0) return fail(last_error());
  auto partial = create_partial_copy(to);
  if (!partial) return fail(partial.error());
  auto& [destination, partial_path] = *partial;
  Status done =
      fill_partial_copy(source->get(), destination.get(), source_status.st_mode & 07777, flush);
  // The lock stays held through a second descriptor of the same open file until the rename.
  const FileDescriptor lock(::fcntl(destination.get(), F_DUPFD_CLOEXEC, 0));
  if (done) done = close_checked(destination);
  if (done && ::rename(partial_path.c_str(), to.c_str()) != 0) done = fail(last_error());
  if (!done) ::unlink(partial_path.c_str());
  return done;
}

Status PosixEnv::rename_path(const std::string& from, const std::string& to) {
  if (holds_nul(from) || holds_nul(to)) return fail(Error::system(EINVAL));
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(last_error());
  return {};
}

Result<bool> PosixEnv::rename_path_if_absent(const std::string& from, const std::string& to) {
  if (holds_nul(from) || holds_nul(to)) return fail(Error::system(EINVAL));
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS) return fail(last_error());
  // A file system without the flag: a second name that cannot replace anything, then the first
  // name goes. A link is linked as itself.
  if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0) {
    if (errno == EEXIST) return false;
    return fail(last_error());
  }
  if (::unlink(from.c_str()) != 0) return fail(last_error());
  return true;
}

Result<bool> PosixEnv::remove_partial_copy(const std::string& path) {
  if (auto refused = refuse_nul(path); !refused) return fail(refused.error());
  // Asked before opening, so that no device is opened; links are not followed.
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return fail(last_error());
  if (!S_ISREG(status.st_mode)) return false;
  auto fd = open_file(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
  if (!fd) return fail(fd.error());
  if (::fstat(fd->get(), &status) != 0) return fail(last_error());
  if (!S_ISREG(status.st_mode) || !lock_without_waiting(fd->get())) return false;
  if (::unlink(path.c_str()) != 0) return fail(last_error());
  return true;
}

Result<std::string> PosixEnv::canonicalize_path(const std::string& path) {
  if (path.empty()) return fail(Error::system(ENOENT));
  if (auto refused = refuse_nul(path); !refused) return fail(refused.error());
  std::unique_ptr<char, void (*)(void*)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) return fail(last_error());
  return std::string(resolved.get());
}

Result<std::unique_ptr<FileHandle>> PosixEnv::open_append_file(const std::string& path) {
  // Opened without waiting: a FIFO without a reader would otherwise hold the start for good.
  // The children then write as to any file, waiting where a reader is slow.
  auto fd = open_file(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY);
  if (!fd) return fail(fd.error());
  const int flags = ::fcntl(fd->get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd->get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(last_error());
  return std::make_unique<PosixFileHandle>(std::move(*fd));
}

}  // namespace platform::posix

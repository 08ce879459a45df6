#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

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

Status copy_contents(int from, int to) {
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

Status PosixEnv::create_folder_tree(const std::string& path) {
  if (path.empty()) return fail(Error::system(ENOENT));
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
  auto fd = open_file(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (!fd) return fail(fd.error());
  if (auto written = write_all(fd->get(), data); !written) return written;
  return close_checked(*fd);
}

Result<std::string> PosixEnv::read_whole_file(const std::string& path) {
  auto fd = open_file(path, O_RDONLY);
  if (!fd) return fail(fd.error());
  std::string contents;
  struct stat status {};
  if (::fstat(fd->get(), &status) == 0 && status.st_size > 0) {
    contents.reserve(static_cast<std::size_t>(status.st_size));
  }
  char buffer[65536];
  for (;;) {
    auto count = read_some(fd->get(), buffer);
    if (!count) return fail(count.error());
    if (*count == 0) return contents;
    contents.append(buffer, *count);
  }
}

Result<std::unique_ptr<ReadableFile>> PosixEnv::open_for_reading(const std::string& path) {
  auto fd = open_file(path, O_RDONLY);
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

Status PosixEnv::copy_file(const std::string& from, const std::string& to) {
  if (auto refused = refuse_nul(to); !refused) return refused;
  auto source = open_file(from, O_RDONLY);
  if (!source) return fail(source.error());
  struct stat source_status {};
  if (::fstat(source->get(), &source_status) != 0) return fail(last_error());
  if (!S_ISREG(source_status.st_mode)) {
    return fail(Error::system("the source path is not a regular file", EINVAL));
  }
  // Truncating a destination that is the source itself would lose its contents.
  struct stat destination_status {};
  if (::stat(to.c_str(), &destination_status) == 0 &&
      destination_status.st_dev == source_status.st_dev &&
      destination_status.st_ino == source_status.st_ino) {
    return {};
  }
  auto destination = open_file(to, O_WRONLY | O_CREAT | O_TRUNC, source_status.st_mode & 07777);
  if (!destination) return fail(destination.error());
  if (auto copied = copy_contents(source->get(), destination->get()); !copied) return copied;
  if (::fchmod(destination->get(), source_status.st_mode & 07777) != 0) return fail(last_error());
  return close_checked(*destination);
}

Status PosixEnv::rename_path(const std::string& from, const std::string& to) {
  if (holds_nul(from) || holds_nul(to)) return fail(Error::system(EINVAL));
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(last_error());
  return {};
}

Result<std::string> PosixEnv::canonicalize_path(const std::string& path) {
  if (path.empty()) return fail(Error::system(ENOENT));
  if (auto refused = refuse_nul(path); !refused) return fail(refused.error());
  std::unique_ptr<char, void (*)(void*)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) return fail(last_error());
  return std::string(resolved.get());
}

Result<std::unique_ptr<FileHandle>> PosixEnv::open_append_file(const std::string& path) {
  auto fd = open_file(path, O_WRONLY | O_APPEND | O_CREAT);
  if (!fd) return fail(fd.error());
  return std::make_unique<PosixFileHandle>(std::move(*fd));
}

}  // namespace platform::posix

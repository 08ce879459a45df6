#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "platform/windows/unique_handle.hpp"
#include "platform/windows/wide_text.hpp"
#include "platform/windows/win32.hpp"
#include "platform/windows/windows_env.hpp"

namespace platform::windows {

namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Result<UniqueHandle> open_file(const std::string& path, DWORD access, DWORD disposition,
                               DWORD flags = FILE_ATTRIBUTE_NORMAL, DWORD share = share_all) {
  const auto wide = to_wide(path);
  if (!wide) return fail(wide.error());
  UniqueHandle handle(
      CreateFileW(wide->c_str(), access, share, nullptr, disposition, flags, nullptr));
  if (!handle.valid()) return fail(last_error());
  return handle;
}

// Opens a file or folder for its metadata only; reparse points are followed.
Result<UniqueHandle> open_metadata(const std::string& path) {
  return open_file(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
}

// The attributes of the final target, or nothing when it cannot be read.
std::optional<DWORD> target_attributes(const std::string& path) {
  const auto handle = open_metadata(path);
  if (!handle) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle->get(), &information)) return std::nullopt;
  return information.dwFileAttributes;
}

Result<FileKind> kind_of(const std::string& path, Links links) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS |
                      (links == Links::not_followed ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  auto handle = open_file(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, flags);
  if (!handle) return fail(handle.error());
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(handle->get(), FileAttributeTagInfo, &tag, sizeof tag)) {
    return fail(last_error());
  }
  if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      IsReparseTagNameSurrogate(tag.ReparseTag)) {
    return FileKind::link;
  }
  if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileKind::folder;
  // A pipe or a device (a console, a port, a reserved name such as "CON") is no disk file.
  if (GetFileType(handle->get()) != FILE_TYPE_DISK) return FileKind::special;
  return FileKind::regular_file;
}

// Opening a pipe or a device does not wait; whatever is not a disk file is refused before
// anything is read. A folder cannot be opened this way at all.
Result<UniqueHandle> open_regular_file(const std::string& path) {
  auto file = open_file(path, GENERIC_READ, OPEN_EXISTING);
  if (!file) return file;
  if (GetFileType(file->get()) != FILE_TYPE_DISK) {
    return fail(Error::system("Not a regular file", ERROR_INVALID_FUNCTION));
  }
  return file;
}

Status write_all(HANDLE file, std::string_view data) {
  while (!data.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1 << 30));
    DWORD written = 0;
    if (!WriteFile(file, data.data(), chunk, &written, nullptr)) return fail(last_error());
    data.remove_prefix(written);
  }
  return {};
}

Result<std::size_t> read_some(HANDLE file, std::span<char> buffer) {
  const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1 << 30));
  DWORD read = 0;
  if (!ReadFile(file, buffer.data(), chunk, &read, nullptr)) {
    if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
    return fail(last_error());
  }
  return read;
}

class WindowsReadableFile final : public ReadableFile {
 public:
  explicit WindowsReadableFile(UniqueHandle handle) : handle_(std::move(handle)) {}
  Result<std::size_t> read(std::span<char> buffer) override {
    return read_some(handle_.get(), buffer);
  }

 private:
  UniqueHandle handle_;
};

class WindowsFileHandle final : public FileHandle {
 public:
  explicit WindowsFileHandle(UniqueHandle handle) : handle_(std::move(handle)) {}
  HANDLE get() const { return handle_.get(); }
  Result<std::unique_ptr<FileHandle>> duplicate() override {
    HANDLE copy = nullptr;
    const HANDLE process = GetCurrentProcess();
    if (!DuplicateHandle(process, handle_.get(), process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
      return fail(last_error());
    }
    return std::make_unique<WindowsFileHandle>(UniqueHandle(copy));
  }

 private:
  UniqueHandle handle_;
};

std::wstring search_pattern(std::wstring folder) {
  if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  return folder + L"*";
}

Status copy_contents(HANDLE from, HANDLE to) {
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    const auto count = read_some(from, buffer);
    if (!count) return fail(count.error());
    if (*count == 0) return {};
    if (auto written = write_all(to, std::string_view(buffer.data(), *count)); !written) {
      return written;
    }
  }
}

std::uint64_t unique_number() {
  static std::atomic<std::uint64_t> counter{0};
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  std::uint64_t value = (static_cast<std::uint64_t>(GetCurrentProcessId()) << 40) ^
                        static_cast<std::uint64_t>(now.QuadPart) ^ (++counter << 20);
  // splitmix64's finaliser spreads the bits over all 16 digits.
  value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ULL;
  value = (value ^ (value >> 27)) * 0x94d049bb133111ebULL;
  return value ^ (value >> 31);
}

// The partial copy's path: in the destination's folder (after its last separator, or after a
// drive's "C:"), which may be the current one.
std::string partial_copy_path(const std::string& to, std::uint64_t unique) {
  std::size_t end = to.find_last_of("\\/");
  if (end == std::string::npos && to.size() >= 2 && to[1] == ':') end = 1;
  const std::string folder = end == std::string::npos ? std::string() : to.substr(0, end + 1);
  return folder + partial_copy_name(unique);
}

// A new file of its own under a partial-copy name; an existing entry is never opened. While the
// copy writes it, nobody may delete it: the cleanup of another sync (a second start at the same
// time) then leaves it alone.
Result<std::pair<UniqueHandle, std::string>> create_partial_copy(const std::string& to) {
  for (int attempt = 0;; ++attempt) {
    std::string path = partial_copy_path(to, unique_number());
    auto file = open_file(path, GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ);
    if (file) return std::pair(std::move(*file), std::move(path));
    if (file.error().code() != ERROR_FILE_EXISTS || attempt == 8) return fail(file.error());
  }
}

Status fill_partial_copy(HANDLE from, HANDLE to, Flush flush) {
  if (auto copied = copy_contents(from, to); !copied) return copied;
  if (flush == Flush::before_rename && !FlushFileBuffers(to)) return fail(last_error());
  return {};
}

Status move_over(const std::string& from, const std::string& to, DWORD flags) {
  const auto source = to_wide(from);
  if (!source) return fail(source.error());
  const auto target = to_wide(to);
  if (!target) return fail(target.error());
  if (!MoveFileExW(source->c_str(), target->c_str(), flags)) return fail(last_error());
  return {};
}

void delete_quietly(const std::string& path) {
  if (const auto wide = to_wide(path)) DeleteFileW(wide->c_str());
}

// One folder; an existing folder (a drive root included) is fine, anything else there is not.
Status make_folder(const std::wstring& wide, const std::string& path) {
  if (CreateDirectoryW(wide.c_str(), nullptr)) return {};
  const DWORD error = GetLastError();
  const auto attributes = target_attributes(path);
  if (attributes && (*attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
  return fail(Error::system(static_cast<int>(error)));
}

}  // namespace

bool is_real_folder(DWORD attributes, DWORD reparse_tag) {
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
  // Windows always reports the tag of a reparse point; Wine marks a Unix link as one and gives no
  // tag. A reparse point of unknown kind is taken for a link and not entered.
  return reparse_tag != 0 && !IsReparseTagNameSurrogate(reparse_tag);
}

HANDLE native_handle(FileHandle& file) {
  auto* const own = dynamic_cast<WindowsFileHandle*>(&file);
  return own == nullptr ? nullptr : own->get();
}

bool WindowsEnv::path_exists(const std::string& path) {
  return target_attributes(path).has_value();
}

bool WindowsEnv::is_existing_file(const std::string& path) {
  const auto attributes = target_attributes(path);
  return attributes && (*attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

Result<FileKind> WindowsEnv::file_kind(const std::string& path, Links links) {
  return kind_of(path, links);
}

Status WindowsEnv::create_folder_tree(const std::string& path) {
  // The empty path names the current folder, which exists.
  if (path.empty()) return {};
  const auto wide = to_wide(path);
  if (!wide) return fail(wide.error());
  auto made = make_folder(*wide, path);
  if (made || made.error().code() != ERROR_PATH_NOT_FOUND) return made;
  // Make the parent first; a path without one cannot be made.
  std::string trimmed = path;
  while (!trimmed.empty() && (trimmed.back() == '\\' || trimmed.back() == '/')) trimmed.pop_back();
  const std::size_t separator = trimmed.find_last_of("\\/");
  if (separator == std::string::npos || separator == 0) return made;
  if (auto parent = create_folder_tree(trimmed.substr(0, separator)); !parent) return parent;
  return make_folder(*wide, path);
}

Status WindowsEnv::write_file(const std::string& path, std::string_view data) {
  auto file = open_file(path, GENERIC_WRITE, CREATE_ALWAYS);
  if (!file) return fail(file.error());
  return write_all(file->get(), data);
}

Result<std::string> WindowsEnv::read_whole_file(const std::string& path) {
  auto file = open_regular_file(path);
  if (!file) return fail(file.error());
  std::string content;
  char buffer[65536];
  for (;;) {
    const auto count = read_some(file->get(), buffer);
    if (!count) return fail(count.error());
    if (*count == 0) return content;
    content.append(buffer, *count);
  }
}

Result<std::unique_ptr<ReadableFile>> WindowsEnv::open_for_reading(const std::string& path) {
  auto file = open_regular_file(path);
  if (!file) return fail(file.error());
  return std::make_unique<WindowsReadableFile>(std::move(*file));
}

Result<std::vector<FolderEntry>> WindowsEnv::list_folder(const std::string& path) {
  const auto wide = to_wide(path);
  if (!wide) return fail(wide.error());
  std::vector<FolderEntry> entries;
  WIN32_FIND_DATAW data;
  const HANDLE search = FindFirstFileExW(search_pattern(*wide).c_str(), FindExInfoBasic, &data,
                                         FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    // A drive root without entries has no "." either.
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return entries;
    return fail(last_error());
  }
  Status status;
  do {
    const std::wstring_view name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    entries.push_back(
        {from_wide_lossy(name), is_real_folder(data.dwFileAttributes, data.dwReserved0)});
  } while (FindNextFileW(search, &data));
  if (GetLastError() != ERROR_NO_MORE_FILES) status = fail(last_error());
  FindClose(search);
  if (!status) return fail(status.error());
  return entries;
}

Status WindowsEnv::copy_file(const std::string& from, const std::string& to, Flush flush) {
  // Between the close and the move another sync's cleanup may remove the partial copy: then the
  // copy is made again.
  for (int attempt = 0;; ++attempt) {
    auto source = open_regular_file(from);
    if (!source) return fail(source.error());
    auto partial = create_partial_copy(to);
    if (!partial) return fail(partial.error());
    auto& [destination, partial_path] = *partial;
    Status done = fill_partial_copy(source->get(), destination.get(), flush);
    destination.reset();  // a file still open cannot be moved
    // Moving over a symbolic link replaces the link itself.
    const DWORD flags =
        MOVEFILE_REPLACE_EXISTING | (flush == Flush::before_rename ? MOVEFILE_WRITE_THROUGH : 0);
    if (done) done = move_over(partial_path, to, flags);
    if (done) return done;
    delete_quietly(partial_path);
    const bool removed_meanwhile =
        done.error().code() == ERROR_FILE_NOT_FOUND && !kind_of(partial_path, Links::not_followed);
    if (!removed_meanwhile || attempt == 2) return done;
  }
}

Status WindowsEnv::rename_path(const std::string& from, const std::string& to) {
  return move_over(from, to, MOVEFILE_REPLACE_EXISTING);
}

Result<bool> WindowsEnv::rename_path_if_absent(const std::string& from, const std::string& to) {
  auto moved = move_over(from, to, 0);
  if (moved) return true;
  const int code = moved.error().code();
  if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return false;
  return fail(moved.error());
}

Result<bool> WindowsEnv::remove_partial_copy(const std::string& path) {
  auto kind = kind_of(path, Links::not_followed);
  if (!kind) return fail(kind.error());
  if (*kind != FileKind::regular_file) return false;
  const auto wide = to_wide(path);
  if (!wide) return fail(wide.error());
  if (DeleteFileW(wide->c_str())) return true;
  // A copy that still writes it shares no deletion.
  if (GetLastError() == ERROR_SHARING_VIOLATION) return false;
  return fail(last_error());
}

Result<std::string> WindowsEnv::canonicalize_path(const std::string& path) {
  if (path.empty()) return fail(Error::system(ERROR_PATH_NOT_FOUND));
  auto file = open_metadata(path);
  if (!file) return fail(file.error());
  std::wstring final_path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFinalPathNameByHandleW(file->get(), final_path.data(),
                                  static_cast<DWORD>(final_path.size()), FILE_NAME_NORMALIZED);
    if (length == 0) return fail(last_error());
    if (length < final_path.size()) {
      final_path.resize(length);
      return from_wide_lossy(final_path);
    }
    final_path.resize(length + 1);
  }
}

Result<std::unique_ptr<FileHandle>> WindowsEnv::open_append_file(const std::string& path) {
  auto file = open_file(path, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS);
  if (!file) return fail(file.error());
  return std::make_unique<WindowsFileHandle>(std::move(*file));
}

}  // namespace platform::windows

#include <algorithm>

#include "platform/windows/unique_handle.hpp"
#include "platform/windows/wide_text.hpp"
#include "platform/windows/win32.hpp"
#include "platform/windows/windows_env.hpp"

namespace platform::windows {

namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Result<UniqueHandle> open_file(const std::string& path, DWORD access, DWORD disposition,
                               DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  const auto wide = to_wide(path);
  if (!wide) return fail(wide.error());
  UniqueHandle handle(
      CreateFileW(wide->c_str(), access, share_all, nullptr, disposition, flags, nullptr));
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

Status WindowsEnv::create_folder_tree(const std::string& path) {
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
  auto file = open_file(path, GENERIC_READ, OPEN_EXISTING);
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
  auto file = open_file(path, GENERIC_READ, OPEN_EXISTING);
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

Status WindowsEnv::copy_file(const std::string& from, const std::string& to) {
  const auto source = to_wide(from);
  if (!source) return fail(source.error());
  const auto target = to_wide(to);
  if (!target) return fail(target.error());
  if (!CopyFileW(source->c_str(), target->c_str(), FALSE)) return fail(last_error());
  return {};
}

Status WindowsEnv::rename_path(const std::string& from, const std::string& to) {
  const auto source = to_wide(from);
  if (!source) return fail(source.error());
  const auto target = to_wide(to);
  if (!target) return fail(target.error());
  if (!MoveFileExW(source->c_str(), target->c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return fail(last_error());
  }
  return {};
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

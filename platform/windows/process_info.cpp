/*
 * Reports facts about the running process: its arguments split from the command line, environment
 * variables, the executable's folder, the current folder and a few shell folders. Each value is
 * read as wide text, in a buffer grown until it fits where the size is not known, and converted
 * with from_wide_lossy.
 */
#include "platform/windows/win32.hpp"
// The Shell headers need the types of windows.h.
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

#include "platform/windows/wide_text.hpp"
#include "platform/windows/windows_env.hpp"

namespace platform::windows {

namespace {

// The parent folder of a file path: everything before its last separator, which stays when it
// ends a drive root ("C:\").
std::wstring parent_folder(const std::wstring& path) {
  const std::size_t separator = path.find_last_of(L"\\/");
  // A path with no separator is returned whole.
  if (separator == std::wstring::npos) return path;
  // "C:\app.exe" has its separator at 2, so "C:\" is kept; "C:\app\x.exe" gives "C:\app".
  const bool drive_root = separator == 2 && path.size() > 2 && path[1] == L':';
  return path.substr(0, drive_root ? separator + 1 : separator);
}

}  // namespace

std::vector<std::string> WindowsEnv::command_line_arguments() {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** const argv = CommandLineToArgvW(GetCommandLineW(), &count);
  // On failure the list is empty.
  if (argv == nullptr) return arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(from_wide_lossy(argv[i]));
  LocalFree(argv);
  return arguments;
}

std::optional<std::string> WindowsEnv::read_environment_variable(std::string_view name) {
  const auto wide_name = to_wide(name);
  if (!wide_name || wide_name->empty()) return std::nullopt;
  std::wstring value(64, L'\0');
  for (;;) {
    // Cleared first, because a successful read of an empty value returns 0 and may leave an older
    // code behind.
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        GetEnvironmentVariableW(wide_name->c_str(), value.data(), static_cast<DWORD>(value.size()));
    // 0 is both "unset" and "set to the empty text"; only the error code tells them apart.
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // On success the length excludes the NUL; when the buffer is too small, the needed size
    // including the NUL comes back.
    if (length < value.size()) {
      value.resize(length);
      return from_wide_lossy(value);
    }
    value.resize(length);
  }
}

Result<std::string> WindowsEnv::executable_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return fail(last_error());
    if (length < path.size()) {
      path.resize(length);
      return from_wide_lossy(parent_folder(path));
    }
    // A truncated path fills the whole buffer, so it is doubled: 260, 520, and so on.
    path.resize(path.size() * 2);
  }
}

Result<std::string> WindowsEnv::current_folder() {
  const DWORD needed = GetCurrentDirectoryW(0, nullptr);
  if (needed == 0) return fail(last_error());
  std::wstring path(needed, L'\0');
  const DWORD length = GetCurrentDirectoryW(needed, path.data());
  // The first call's size includes the NUL and the second's length does not, so a length at least
  // as large means the folder changed in between.
  if (length == 0 || length >= needed) return fail(last_error());
  path.resize(length);
  return from_wide_lossy(path);
}

std::optional<std::string> WindowsEnv::known_folder(KnownFolder folder) {
  // Any other value of folder yields Documents.
  const KNOWNFOLDERID* id = &FOLDERID_Documents;
  if (folder == KnownFolder::roaming_app_data) id = &FOLDERID_RoamingAppData;
  if (folder == KnownFolder::local_app_data) id = &FOLDERID_LocalAppData;
  wchar_t* path = nullptr;
  const HRESULT result = SHGetKnownFolderPath(*id, 0, nullptr, &path);
  std::optional<std::string> found;
  if (SUCCEEDED(result) && path != nullptr) found = from_wide_lossy(path);
  // The returned buffer is freed whether or not the call succeeded.
  CoTaskMemFree(path);
  return found;
}

}  // namespace platform::windows

#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/env.hpp"
#include "platform/windows/wide_text.hpp"
#include "platform/windows/win32.hpp"

namespace windows_test {

// A fresh folder under the user's temporary folder, removed with its content at the end.
class ScratchFolder {
 public:
  ScratchFolder() {
    static int counter = 0;
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    path_ =
        std::filesystem::path(temp) / (L"belvorin-test-" + std::to_wstring(GetCurrentProcessId()) +
                                       L"-" + std::to_wstring(++counter));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // The folder as a UTF-8 Windows path, without a trailing separator.
  std::string path() const { return platform::windows::from_wide_lossy(path_.wstring()); }
  std::string join(const std::string& name) const { return path() + "\\" + name; }

 private:
  std::filesystem::path path_;
};

// A folder of the build tree (a Linux path), as Wine shows it on drive Z:.
inline std::string on_drive_z(std::string linux_path) {
  for (char& c : linux_path) {
    if (c == '/') c = '\\';
  }
  return "Z:" + linux_path;
}

// The test child program, built beside the test programs.
inline std::string test_child_path() {
  return platform::default_env().executable_folder().value() + "\\test_child.exe";
}

// The texts the test child writes, each followed by NUL.
inline std::vector<std::string> split_at_nul(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
    parts.push_back(text.substr(start, end - start));
  }
  return parts;
}

}  // namespace windows_test

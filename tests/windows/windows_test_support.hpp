#pragma once

// The Windows tests' own helpers: paths of the build tree under Wine and the test child.

#include <string>
#include <vector>

#include "platform/env.hpp"

namespace windows_test {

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

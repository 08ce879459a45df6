#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace test_support {

// A fresh folder of this test's own under the system's temporary folder, removed with everything
// in it at the end. On POSIX the path is canonical (the shell compares canonical paths) and the
// folder is private to the user, as mkdtemp makes it.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(std::string_view prefix = "belvorin-test");
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path as UTF-8 text with the host's separators.
  const std::string& text() const { return text_; }
  // A path below the folder: its text, the host's separator, then `relative` as it is given
  // (a test of mixed separators keeps them).
  std::string operator/(std::string_view relative) const;

 private:
  std::filesystem::path path_;
  std::string text_;
};

// UTF-8 text of a path, with the host's separators.
std::string path_text(const std::filesystem::path& path);

}  // namespace test_support

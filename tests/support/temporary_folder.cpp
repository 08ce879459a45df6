/*
 * Creates a per-test folder under the system temporary folder by trying random names until
 * create_directory makes a new one. On POSIX it then narrows the folder to its owner and
 * canonicalizes it, and it caches the UTF-8 text that operator/ joins onto. The destructor removes
 * the whole tree.
 */
#include "tests/support/temporary_folder.hpp"

#include <random>
#include <stdexcept>

namespace test_support {

namespace fs = std::filesystem;

namespace {

// Reads the bytes as UTF-8 through u8string, not in the narrow system encoding.
fs::path from_utf8(std::string_view text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

}  // namespace

std::string path_text(const fs::path& path) {
  const std::u8string text = fs::path(path).make_preferred().u8string();
  return std::string(text.begin(), text.end());
}

// A random name, tried again while taken: create_directory is atomic on every host, and there is
// no mkdtemp on Windows.
TemporaryFolder::TemporaryFolder(std::string_view prefix) {
  std::random_device random;
  const fs::path parent = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate =
        parent /
        from_utf8(std::string(prefix) + "-" + std::to_string(random()) + std::to_string(random()));
    if (!fs::create_directory(candidate)) continue;
#ifdef _WIN32
    path_ = candidate;
#else
    fs::permissions(candidate, fs::perms::owner_all);
    path_ = fs::canonical(candidate);
#endif
    text_ = path_text(path_);
    return;
  }
  throw std::runtime_error("no free temporary folder name under " + path_text(parent));
}

TemporaryFolder::~TemporaryFolder() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ignored);
}

std::string TemporaryFolder::operator/(std::string_view relative) const {
  return text_ + static_cast<char>(fs::path::preferred_separator) + std::string(relative);
}

}  // namespace test_support

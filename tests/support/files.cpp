/*
 * Reads a file's bytes whole in binary mode, with read_file turning a failed open into an empty
 * string, and writes bytes whole after creating any missing parent folders, throwing when the
 * stream reports a failure.
 */
#include "tests/support/files.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/temporary_folder.hpp"

namespace test_support {

std::optional<std::string> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string read_file(const std::filesystem::path& path) {
  return read_bytes(path).value_or("");
}

void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  // A bare file name has no parent path, so create_directories is skipped instead of being called
  // with an empty path.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path_text(path));
}

}  // namespace test_support

#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace test_support {

// The file's bytes; nothing when it cannot be opened.
std::optional<std::string> read_bytes(const std::filesystem::path& path);
// The file's bytes; empty when it cannot be opened.
std::string read_file(const std::filesystem::path& path);
// Writes the bytes whole, creating the file's missing parent folders first; throws on failure.
void write_bytes(const std::filesystem::path& path, std::string_view bytes);

}  // namespace test_support

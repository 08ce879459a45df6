#include "src/release_manifest.hpp"

#include <array>

#include "platform/text.hpp"
#include "src/json_text.hpp"

namespace shell {

namespace {

const nlohmann::json* member(const std::optional<nlohmann::json>& manifest, const char* name) {
  if (!manifest || !manifest->is_object()) return nullptr;
  auto found = manifest->find(name);
  return found == manifest->end() ? nullptr : &*found;
}

// The whole file, or nothing when it cannot be read or is longer than `limit`; a longer file is
// not read beyond the limit.
std::optional<std::string> read_up_to(platform::Env& env, const std::string& path,
                                      std::size_t limit) {
  auto file = env.open_for_reading(path);
  if (!file) return std::nullopt;
  std::string bytes;
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    auto count = (*file)->read(buffer);
    if (!count) return std::nullopt;
    if (*count == 0) return bytes;
    if (*count > limit - bytes.size()) return std::nullopt;
    bytes.append(buffer.data(), *count);
  }
}

}  // namespace

std::optional<nlohmann::json> read_release_manifest(platform::Env& env, const std::string& path) {
  auto bytes = read_up_to(env, path, RELEASE_MANIFEST_MAX_BYTES);
  if (!bytes || !platform::is_valid_utf8(*bytes)) return std::nullopt;
  return parse_json(*bytes);
}

const nlohmann::json* manifest_files(const std::optional<nlohmann::json>& manifest) {
  const nlohmann::json* files = member(manifest, "files");
  return files && files->is_object() ? files : nullptr;
}

std::string manifest_build_id(const std::optional<nlohmann::json>& manifest) {
  const nlohmann::json* build_id = member(manifest, "buildId");
  return build_id && build_id->is_string() ? build_id->get<std::string>() : std::string();
}

}  // namespace shell

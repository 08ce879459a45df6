#include "src/release_manifest.hpp"

#include "src/json_text.hpp"

namespace shell {

namespace {

const nlohmann::json* member(const std::optional<nlohmann::json>& manifest, const char* name) {
  if (!manifest || !manifest->is_object()) return nullptr;
  auto found = manifest->find(name);
  return found == manifest->end() ? nullptr : &*found;
}

}  // namespace

std::optional<nlohmann::json> read_release_manifest(platform::Env& env, const std::string& path) {
  // Whatever the file is (a link to a device, a sparse file of gigabytes), no more than the limit
  // and one byte are read.
  auto text = platform::read_text_file(env, path, RELEASE_MANIFEST_MAX_BYTES);
  if (!text) return std::nullopt;
  return parse_json(*text);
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

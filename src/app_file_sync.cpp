#include "src/app_file_sync.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_set>

#include "platform/path_rules.hpp"
#include "platform/text.hpp"
#include "src/file_content_comparison.hpp"
#include "src/release_manifest.hpp"

namespace shell {

namespace {

using platform::native_path::join;
using AllowedNames = std::unordered_set<std::string>;

// The two files that the research server keeps up to date itself once they exist.
constexpr std::array<std::string_view, 2> SERVER_OWNED_FILES = {"dicom-inventory.json",
                                                                "dicom-series-index.json"};
constexpr std::array<std::string_view, 5> RETIRABLE_EXTENSIONS = {"html", "css", "svg", "py", "js"};

std::optional<std::string_view> extension_of(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::optional<AllowedNames> allowed_names(const nlohmann::json* source_files) {
  if (!source_files) return std::nullopt;
  AllowedNames names;
  for (const auto& item : source_files->items()) names.insert(item.key());
  return names;
}

std::string retirement_folder(platform::Env& env, const std::string& target) {
  std::int64_t nanoseconds = std::max<std::int64_t>(env.unix_time_now_nanoseconds(), 0);
  return join(join(target, RETIREMENT_FOLDER), std::to_string(nanoseconds));
}

platform::Status retire_dropped_files(platform::Env& env, const std::string& target,
                                      const nlohmann::json& target_files,
                                      const nlohmann::json& source_files,
                                      const std::string& retirement) {
  // The parsed object keeps its keys in ascending byte order.
  for (const auto& item : target_files.items()) {
    const std::string& key = item.key();
    if (source_files.contains(key) || !is_retirable_key(key)) continue;
    const std::string file = join(target, key);
    if (!env.is_existing_file(file)) continue;
    if (auto created = env.create_folder_tree(retirement); !created) return created;
    if (auto moved = env.rename_path(file, join(retirement, key)); !moved) return moved;
  }
  return {};
}

bool is_eligible(const std::string& name, const std::optional<AllowedNames>& allowed) {
  return name == RELEASE_MANIFEST_FILE || !allowed || allowed->contains(platform::lossy_text(name));
}

bool is_server_owned(const std::string& name) {
  return std::find(SERVER_OWNED_FILES.begin(), SERVER_OWNED_FILES.end(), name) !=
         SERVER_OWNED_FILES.end();
}

platform::Status sync_folder(platform::Env& env, const std::string& source,
                             const std::string& target, FileContentComparison& comparison);

platform::Status sync_file(platform::Env& env, const std::string& name, const std::string& from,
                           const std::string& to, FileContentComparison& comparison) {
  if (is_server_owned(name) && env.path_exists(to)) return {};
  if (comparison.same_content(env, to, from)) return {};
  return env.copy_file(from, to);
}

platform::Status copy_changed_entries(platform::Env& env, const std::string& source,
                                      const std::string& target,
                                      const std::optional<AllowedNames>& allowed,
                                      FileContentComparison& comparison) {
  auto entries = env.list_folder(source);
  if (!entries) return platform::fail(entries.error());
  for (const platform::FolderEntry& entry : *entries) {
    if (!is_eligible(entry.name, allowed)) continue;
    const std::string from = join(source, entry.name);
    const std::string to = join(target, entry.name);
    auto synced = entry.is_folder ? sync_folder(env, from, to, comparison)
                                  : sync_file(env, entry.name, from, to, comparison);
    if (!synced) return synced;
  }
  return {};
}

// One folder level: its own two manifests, allowed names and retirement folder.
platform::Status sync_folder(platform::Env& env, const std::string& source,
                             const std::string& target, FileContentComparison& comparison) {
  if (auto created = env.create_folder_tree(target); !created) return created;
  const auto target_manifest = read_release_manifest(env, join(target, RELEASE_MANIFEST_FILE));
  const auto source_manifest = read_release_manifest(env, join(source, RELEASE_MANIFEST_FILE));
  const nlohmann::json* source_files = manifest_files(source_manifest);
  const std::optional<AllowedNames> allowed = allowed_names(source_files);
  const std::string retirement = retirement_folder(env, target);
  if (const nlohmann::json* target_files = manifest_files(target_manifest);
      target_files && source_files) {
    auto retired = retire_dropped_files(env, target, *target_files, *source_files, retirement);
    if (!retired) return retired;
  }
  return copy_changed_entries(env, source, target, allowed, comparison);
}

}  // namespace

bool is_retirable_key(std::string_view key) {
  // The file system takes a path up to its first NUL, so such a key would name another file.
  if (key.find('\0') != std::string_view::npos) return false;
  if (!platform::windows_path::is_single_plain_name(key) || key.starts_with('.')) return false;
  const std::string name = platform::windows_path::components(key).front();
  auto extension = extension_of(name);
  return extension && std::find(RETIRABLE_EXTENSIONS.begin(), RETIRABLE_EXTENSIONS.end(),
                                *extension) != RETIRABLE_EXTENSIONS.end();
}

platform::Status sync_app_files(platform::Env& env, const std::string& source,
                                const std::string& target) {
  FileContentComparison comparison;
  return sync_folder(env, source, target, comparison);
}

}  // namespace shell

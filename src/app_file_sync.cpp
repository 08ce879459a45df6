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

// N counts nanoseconds in the steps of the precise system time.
constexpr std::int64_t RETIREMENT_STEP = 100;
// Later N tried for one file before the sync gives up on it.
constexpr int RETIREMENT_ATTEMPTS = 1000;

std::int64_t retirement_number(platform::Env& env) {
  return std::max<std::int64_t>(env.unix_time_now_nanoseconds(), 0);
}

std::string retirement_folder(const std::string& target, std::int64_t n) {
  return join(join(target, RETIREMENT_FOLDER), std::to_string(n));
}

// A file of the same name retired earlier is never replaced: the move goes to the first folder
// from N on, in steps of 100, that does not hold that name yet.
platform::Status retire_file(platform::Env& env, const std::string& target, const std::string& key,
                             std::int64_t n) {
  const std::string file = join(target, key);
  for (int attempt = 0; attempt < RETIREMENT_ATTEMPTS; ++attempt, n += RETIREMENT_STEP) {
    const std::string folder = retirement_folder(target, n);
    if (auto created = env.create_folder_tree(folder); !created) return created;
    auto moved = env.rename_path_if_absent(file, join(folder, key));
    if (!moved) return platform::fail(moved.error());
    if (*moved) return {};
  }
  return platform::fail(platform::Error::message("No retirement folder has room left for " + file));
}

platform::Status retire_dropped_files(platform::Env& env, const std::string& target,
                                      const nlohmann::json& target_files,
                                      const nlohmann::json& source_files, std::int64_t n) {
  // The parsed object keeps its keys in ascending byte order.
  for (const auto& item : target_files.items()) {
    const std::string& key = item.key();
    if (source_files.contains(key) || !is_retirable_key(key)) continue;
    if (!env.is_existing_file(join(target, key))) continue;
    if (auto retired = retire_file(env, target, key, n); !retired) return retired;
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
  const bool server_owned = is_server_owned(name);
  if (server_owned && env.path_exists(to)) return {};
  const bool same = comparison.same_content(env, to, from);
  if (same && !comparison.both_unreadable()) return {};
  // The reads refused it at once: a FIFO or a device of the installation would otherwise hold
  // the start for good, so it ends the start instead of passing for an unreadable file.
  if (auto kind = env.file_kind(from, platform::Links::followed);
      kind && *kind == platform::FileKind::special) {
    return platform::fail(
        platform::Error::message("Installed application file is not a regular file: " + from));
  }
  if (same) return {};
  // The server keeps these up to date once they exist, so nothing would repair a copy that a
  // power loss emptied: they alone reach the disk before their name does.
  return env.copy_file(from, to,
                       server_owned ? platform::Flush::before_rename : platform::Flush::no);
}

bool is_listed(const std::vector<platform::FolderEntry>& entries, const std::string& name) {
  return std::any_of(entries.begin(), entries.end(),
                     [&name](const platform::FolderEntry& entry) { return entry.name == name; });
}

// What an interrupted copy left in the target folder: a file (not a link) under a partial-copy
// name that the installed folder does not hold, and that no copy writes any more. One that cannot
// be removed waits for a later sync.
void remove_partial_copies(platform::Env& env, const std::string& target,
                           const std::vector<platform::FolderEntry>& source_entries) {
  auto entries = env.list_folder(target);
  if (!entries) return;
  for (const platform::FolderEntry& entry : *entries) {
    if (entry.is_folder || !platform::is_partial_copy_name(entry.name)) continue;
    if (is_listed(source_entries, entry.name)) continue;
    (void)env.remove_partial_copy(join(target, entry.name));
  }
}

platform::Status copy_changed_entries(platform::Env& env, const std::string& source,
                                      const std::string& target,
                                      const std::optional<AllowedNames>& allowed,
                                      FileContentComparison& comparison) {
  auto entries = env.list_folder(source);
  if (!entries) return platform::fail(entries.error());
  remove_partial_copies(env, target, *entries);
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
  const std::int64_t retirement = retirement_number(env);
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

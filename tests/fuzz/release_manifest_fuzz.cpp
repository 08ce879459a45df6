// The release manifest and the sync's key rules on any pair of manifests. The input up to its
// first NUL byte is the workspace's manifest, the rest the installed one. One sync runs over an
// in-memory pair of folders whose installed side lists a file for every key of either manifest;
// what it retires and copies must be exactly what the key rules allow, and nothing it touches may
// lie outside the workspace folder.

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.hpp"
#include "platform/path_rules.hpp"
#include "src/app_file_sync.hpp"
#include "src/release_manifest.hpp"
#include "tests/framework/null_env.hpp"
#include "tests/fuzz/fuzz_check.hpp"
#include "tests/fuzz/utf8_reference.hpp"

namespace {

namespace np = platform::native_path;
namespace pp = platform::posix_path;
namespace wp = platform::windows_path;

#ifdef _WIN32
// Fixed folders for the fake environment; native separators so np::join builds the same strings as
// the sync.
const std::string SOURCE = "C:\\inst\\app";
const std::string TARGET = "C:\\ws";
#else
const std::string SOURCE = "/inst/app";
const std::string TARGET = "/ws";
#endif
// Paths below a folder begin with this.
const std::string SOURCE_FILES = np::join(SOURCE, "");
// The folder path with a trailing separator, so a prefix test cannot match a sibling such as
// "/wsx".
const std::string TARGET_FILES = np::join(TARGET, "");
constexpr std::int64_t NOW = 1765843200123456700;
// The sync is expected to name its retirement folder with the clock's value, NOW, written in
// decimal.
const std::string RETIREMENT = np::join(np::join(TARGET, ".retired-app"), "1765843200123456700");
// Present in the workspace, so never replaced.
const std::string SERVER_OWNED = "dicom-inventory.json";
// A workspace file whose name holds this is already gone.
constexpr std::string_view GONE = "gone";
// Caps the listing so long manifests do not make every sync slow.
constexpr std::size_t MAX_LISTED = 64;
#ifdef _WIN32
// On Windows a backslash also splits a name, so keys holding one are not listed there.
constexpr std::string_view NAME_SEPARATORS = "/\\";
#else
constexpr std::string_view NAME_SEPARATORS = "/";
#endif

// One recorded file-system change; `to` is empty for a folder creation.
struct Event {
  enum Kind { create, copy, rename } kind;
  std::string from;
  std::string to;
};

class MemoryFile : public platform::ReadableFile {
 public:
  explicit MemoryFile(std::string content) : content_(std::move(content)) {}
  platform::Result<std::size_t> read(std::span<char> buffer) override {
    // The offset never passes the size, so a read at the end returns 0, which marks the end of the
    // file.
    const std::size_t count = std::min(buffer.size(), content_.size() - offset_);
    std::memcpy(buffer.data(), content_.data() + offset_, count);
    offset_ += count;
    return count;
  }

 private:
  std::string content_;
  std::size_t offset_ = 0;
};

// An installed folder that lists `names` (all plain files) and a workspace that holds the
// workspace manifest, the server-owned file and every retirable file not marked as gone.
class FolderEnv : public platform::EnvWrapper {
 public:
  FolderEnv(std::string target_manifest, std::string source_manifest,
            std::vector<std::string> names)
      : EnvWrapper(null_env_),
        target_manifest_(std::move(target_manifest)),
        source_manifest_(std::move(source_manifest)),
        names_(std::move(names)) {}
  std::vector<Event> events;

  // The two manifests and any file below either folder can be read; anything else fails.
  platform::Result<std::string> read_whole_file(const std::string& path) override {
    if (auto content = content_of(path)) return *content;
    return platform::fail(platform::Error::message("no such file"));
  }
  platform::Result<std::unique_ptr<platform::ReadableFile>> open_for_reading(
      const std::string& path) override {
    if (auto content = content_of(path)) return std::make_unique<MemoryFile>(*content);
    return platform::fail(platform::Error::message("no such file"));
  }
  platform::Result<std::vector<platform::FolderEntry>> list_folder(
      const std::string& path) override {
    // The sync may list only these two folders; listing any other path ends the run.
    fuzz::require(path == SOURCE || path == TARGET, "only the two folders are listed");
    std::vector<platform::FolderEntry> entries;
    if (path == TARGET) return entries;  // no partial copy left to remove
    for (const auto& name : names_) entries.push_back({name, false});
    return entries;
  }
  bool path_exists(const std::string& path) override {
    return path == np::join(TARGET, SERVER_OWNED);
  }
  bool is_existing_file(const std::string& path) override {
    // Every workspace path counts as an existing file unless it holds GONE, so a dropped key
    // containing "gone" is not retired.
    return path.starts_with(TARGET_FILES) && path.find(GONE) == std::string::npos;
  }
  platform::Result<platform::FileKind> file_kind(const std::string& path,
                                                 platform::Links) override {
    fuzz::require(path.starts_with(SOURCE_FILES), "only installed files are asked for their kind");
    return platform::FileKind::regular_file;
  }
  platform::Status create_folder_tree(const std::string& path) override {
    events.push_back({Event::create, path, {}});
    return {};
  }
  platform::Status copy_file(const std::string& from, const std::string& to,
                             platform::Flush) override {
    events.push_back({Event::copy, from, to});
    return {};
  }
  // Fails the run if ever called: retirements must go through rename_path_if_absent, which cannot
  // overwrite.
  platform::Status rename_path(const std::string&, const std::string&) override {
    fuzz::require(false, "a retirement never replaces a file");
    return {};
  }
  platform::Result<bool> rename_path_if_absent(const std::string& from,
                                               const std::string& to) override {
    // Each retirement is recorded and reported as done, so the sync continues with the next key.
    events.push_back({Event::rename, from, to});
    return true;
  }
  std::int64_t unix_time_now_nanoseconds() override { return NOW; }

 private:
  // The manifest paths are tested before the prefix rules, so they return manifest text rather
  // than the generic per-side content.
  std::optional<std::string> content_of(const std::string& path) const {
    if (path == np::join(TARGET, shell::RELEASE_MANIFEST_FILE)) return target_manifest_;
    if (path == np::join(SOURCE, shell::RELEASE_MANIFEST_FILE)) return source_manifest_;
    if (path.starts_with(SOURCE_FILES)) return "installed " + path;
    if (path.starts_with(TARGET_FILES)) return "workspace " + path;
    return std::nullopt;
  }

  framework_tests::NullEnv null_env_;
  std::string target_manifest_;
  std::string source_manifest_;
  std::vector<std::string> names_;
};

// The rule for a dropped key, read plainly: one name (both separators split, empty and "."
// pieces dropped) with nothing before it, not hidden, no NUL, and an extension from the list.
bool expected_retirable(std::string_view key) {
  // A key with a NUL, or an empty key, is never retirable.
  if (key.empty() || key.find('\0') != std::string_view::npos) return false;
  // A leading dot makes the name hidden, and a leading separator roots it; both are refused before
  // splitting.
  if (key[0] == '.' || key[0] == '/' || key[0] == '\\') return false;
  // A drive prefix such as "C:" is refused even without a separator after it.
  if (key.size() >= 2 && key[1] == ':' && std::isalpha(static_cast<unsigned char>(key[0])))
    return false;
  std::vector<std::string_view> names;
  std::size_t start = 0;
  // `<=` lets the piece after a final separator be read. For "x.js/" the pieces are "x.js" and "",
  // giving one name.
  while (start <= key.size()) {
    const std::size_t end = std::min(key.find_first_of("/\\", start), key.size());
    const std::string_view piece = key.substr(start, end - start);
    if (!piece.empty() && piece != ".") names.push_back(piece);
    start = end + 1;
  }
  // "pages/x.js" splits into two names and is refused; "..x" without a dot-only name passes on to
  // the extension test.
  if (names.size() != 1 || names[0] == "..") return false;
  const std::size_t dot = names[0].rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = names[0].substr(dot + 1);
  // The extension must match exactly, so "x.JS" or "x.json" is not retirable.
  for (std::string_view allowed : {"html", "css", "svg", "py", "js"})
    if (extension == allowed) return true;
  return false;
}

// Bytes compare as unsigned, so "\xC3" sorts after "z". This is the order in which expected_events
// lists retirements.
bool byte_less(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

// A missing files member gives no keys.
std::vector<std::string> keys_of(const nlohmann::json* files) {
  std::vector<std::string> keys;
  if (files)
    for (const auto& item : files->items()) keys.push_back(item.key());
  return keys;
}

// Reads a manifest through the shell's own reader and checks what manifest_files and
// manifest_build_id return from it.
std::optional<nlohmann::json> read_manifest(std::string_view text) {
  framework_tests::NullEnv null_env;
  // Serves `text` whatever path is opened, so the name given below does not matter.
  class OneFile : public platform::EnvWrapper {
   public:
    OneFile(platform::Env& env, std::string_view text) : EnvWrapper(env), text_(text) {}
    platform::Result<std::unique_ptr<platform::ReadableFile>> open_for_reading(
        const std::string&) override {
      return std::make_unique<MemoryFile>(std::string(text_));
    }

   private:
    std::string_view text_;
  } env(null_env, text);
  auto manifest = shell::read_release_manifest(env, "release-manifest.json");
  if (!fuzz::well_formed(text) || text.starts_with("\xEF\xBB\xBF"))
    fuzz::require(!manifest, "a text that is not UTF-8 JSON is no manifest");
  const nlohmann::json* files = shell::manifest_files(manifest);
  const bool object = manifest && manifest->is_object();
  // The files pointer must be the manifest's own "files" member, not a copy, and only when that
  // member is an object.
  fuzz::require(files == nullptr || (object && manifest->contains("files") && files->is_object() &&
                                     files == &manifest->at("files")),
                "the files member is the manifest's own object member");
  if (object && manifest->contains("files") && manifest->at("files").is_object())
    fuzz::require(files != nullptr, "an object files member is read");
  const std::string build = shell::manifest_build_id(manifest);
  if (object && manifest->contains("buildId") && manifest->at("buildId").is_string())
    fuzz::require(build == manifest->at("buildId").get<std::string>(), "the buildId is read");
  else
    fuzz::require(build.empty(), "without a string buildId the build id is empty");
  return manifest;
}

// The installed folder lists the manifest, the server-owned file, a file no manifest names and
// a file for every key that could be a listed name.
std::vector<std::string> listed_names(const std::vector<std::string>& target_keys,
                                      const std::vector<std::string>& source_keys) {
  // "unlisted.py" is named by no manifest unless a key happens to be "unlisted.py"; it shows which
  // copies the source manifest allows.
  std::vector<std::string> names = {std::string(shell::RELEASE_MANIFEST_FILE), SERVER_OWNED,
                                    "unlisted.py"};
  // Only keys that can be a single folder entry are listed: no separator, no NUL, not "." or "..",
  // and no duplicate. The source keys come first.
  for (const auto* keys : {&source_keys, &target_keys})
    for (const auto& key : *keys)
      if (!key.empty() && key != "." && key != ".." &&
          key.find_first_of(NAME_SEPARATORS) == std::string::npos &&
          key.find('\0') == std::string::npos &&
          std::find(names.begin(), names.end(), key) == names.end() && names.size() < MAX_LISTED)
        names.push_back(key);
  return names;
}

// Inside the workspace: its components start with the workspace's and never climb.
bool inside_workspace(const std::string& path) {
  // The workspace path itself is refused, since the size test needs at least one component below
  // it.
  static const auto workspace = np::components(TARGET);
  const auto components = np::components(path);
  if (path.find('\0') != std::string::npos || components.size() <= workspace.size() ||
      !std::equal(workspace.begin(), workspace.end(), components.begin()))
    return false;
  return std::none_of(components.begin() + workspace.size(), components.end(),
                      [](const std::string& c) { return c == ".."; });
}

// Joined to a root, a retired key must add exactly one component that is not "..". Under posix
// "/ws" gives "/" and "ws" plus the name; under Windows "C:\ws" gives "C:", "\", "ws" plus the
// name.
void check_retired_key(const std::string& key) {
  fuzz::require(key.find('\0') == std::string::npos, "a retired key holds no NUL");
  const auto posix = pp::components(pp::join("/ws", key));
  fuzz::require(posix.size() == 3 && posix[2] != "..",
                "a retired key names one file of the folder");
  const auto windows = wp::components(wp::join("C:\\ws", key));
  fuzz::require(windows.size() == 4 && windows[0] == "C:" && windows[1] == "\\" &&
                    windows[2] == "ws" && windows[3] != "..",
                "a retired key names one file of the folder on Windows too");
}

// The expected order is: the workspace folder is created first, then each dropped retirable key in
// byte order, then the copies in listing order.
std::vector<Event> expected_events(const std::string& target_text, const std::string& source_text,
                                   const nlohmann::json* target_files,
                                   const nlohmann::json* source_files,
                                   const std::vector<std::string>& names) {
  std::vector<Event> expected = {{Event::create, TARGET, {}}};
  // Retirement happens only when both manifests have a files member.
  if (target_files && source_files) {
    std::vector<std::string> keys = keys_of(target_files);
    std::sort(keys.begin(), keys.end(), byte_less);
    for (const auto& key : keys) {
      // A key is dropped when the workspace manifest names it and the installed one does not.
      if (source_files->contains(key) || !expected_retirable(key)) continue;
      if (key.find(GONE) != std::string::npos) continue;
      // The retirement folder's creation is expected again before every rename, not once.
      expected.push_back({Event::create, RETIREMENT, {}});
      expected.push_back({Event::rename, np::join(TARGET, key), np::join(RETIREMENT, key)});
    }
  }
  for (const auto& name : names) {
    const bool manifest = name == shell::RELEASE_MANIFEST_FILE;
    // With a source files member, only its keys and the manifest are copied. Without one, every
    // listed name is copied, "unlisted.py" included.
    if (!manifest && source_files && !source_files->contains(name)) continue;
    // The server-owned file exists in the workspace (path_exists), so it is never copied over.
    if (name == SERVER_OWNED) continue;
    // The manifest is copied only when its text differs; byte-identical texts leave it alone.
    if (manifest && target_text == source_text) continue;
    expected.push_back({Event::copy, np::join(SOURCE, name), np::join(TARGET, name)});
  }
  return expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Without a NUL, the whole input is the workspace manifest and the installed one is empty.
  const std::size_t cut = std::min(input.find('\0'), input.size());
  const std::string target_text(input.substr(0, cut));
  // The min keeps the start within the input when the NUL is the last byte or absent.
  const std::string source_text(input.substr(std::min(cut + 1, input.size())));
  const auto target_manifest = read_manifest(target_text);
  const auto source_manifest = read_manifest(source_text);
  const nlohmann::json* target_files = shell::manifest_files(target_manifest);
  const nlohmann::json* source_files = shell::manifest_files(source_manifest);
  const auto target_keys = keys_of(target_files);
  const auto source_keys = keys_of(source_files);

  for (const auto* keys : {&target_keys, &source_keys})
    for (const auto& key : *keys) {
      const bool retirable = shell::is_retirable_key(key);
      fuzz::require(retirable == expected_retirable(key),
                    "a key is retirable exactly when it is one plain page or script name");
      // A retirable key must never be taken for the sync's own unfinished-copy file name.
      fuzz::require(!retirable || !platform::is_partial_copy_name(key),
                    "the name of an unfinished copy is never retired");
      if (retirable) check_retired_key(key);
    }

  // Without either manifest every input gives the same sync, and a sync costs far more than the
  // rest: it is checked once, and the fuzzer's time goes to the inputs the key rules see.
  static bool without_manifests_checked = false;
  // The static flag persists across inputs for the life of the fuzzing process.
  if (!target_manifest && !source_manifest) {
    if (without_manifests_checked) return 0;
    without_manifests_checked = true;
  }
  const auto names = listed_names(target_keys, source_keys);
  FolderEnv env(target_text, source_text, names);
  // Every fake file-system call succeeds, so any failure of the sync comes from its own rules.
  fuzz::require(shell::sync_app_files(env, SOURCE, TARGET).has_value(),
                "a sync without file-system errors succeeds");
  for (const Event& event : env.events) {
    // A creation names its folder in `from`; copies and renames are checked by their destination
    // in `to`.
    fuzz::require(event.kind == Event::create ? event.from == TARGET || inside_workspace(event.from)
                                              : inside_workspace(event.to),
                  "the sync changes nothing outside the workspace folder");
    if (event.kind == Event::rename) {
      fuzz::require(inside_workspace(event.from), "only workspace files are retired");
      // The key is the rename source with the workspace prefix removed, so it must pass the same
      // one-file test as a manifest key.
      check_retired_key(event.from.substr(TARGET_FILES.size()));
    }
  }
  const auto expected =
      expected_events(target_text, source_text, target_files, source_files, names);
  // The sizes are compared first so the loop below never indexes past the recorded events.
  fuzz::require(env.events.size() == expected.size(), "the sync does exactly what the rules allow");
  for (std::size_t i = 0; i < expected.size(); ++i)
    fuzz::require(env.events[i].kind == expected[i].kind &&
                      env.events[i].from == expected[i].from && env.events[i].to == expected[i].to,
                  "the sync retires and copies exactly what the rules allow, in order");
  return 0;
}

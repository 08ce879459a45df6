#include <gtest/gtest.h>

#include <random>

#include "src/app_file_sync.hpp"
#include "tests/workspace/workspace_test_support.hpp"

namespace {

using namespace workspace_testing;
using Tree = std::map<std::string, std::string>;

// File and folder names never swap roles, so releases and the user never clash.
const std::vector<std::string> FILE_NAMES = {"index.html",
                                             "Index.html",
                                             "site.css",
                                             "logo.svg",
                                             "server.py",
                                             "app.js",
                                             "data.json",
                                             "README",
                                             "page.HTML",
                                             ".hidden.js",
                                             "notes.md",
                                             "extra.js",
                                             "dicom-inventory.json",
                                             "dicom-series-index.json"};
const std::vector<std::string> FOLDER_NAMES = {"static", "lib", "plugins"};
const std::vector<std::string> USER_NAMES = {"mine.txt", "results.csv", "old.js", "draft.html"};

bool is_server_owned(const std::string& path) {
  std::string name = fs::path(path).filename().string();
  return name == "dicom-inventory.json" || name == "dicom-series-index.json";
}

std::string join(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

// One installed release, and what it ships: every file that an eligible chain of folders and
// manifests lets into the workspace.
struct Release {
  Tree files;
  std::set<std::string> shipped;
};

class ReleaseGenerator {
 public:
  explicit ReleaseGenerator(std::uint32_t seed) : random_(seed) {}

  Release next(const Release& previous) {
    Release release;
    folder(release, previous, "", 0, true);
    return release;
  }

  std::string bytes(std::size_t max_size) {
    std::string text(pick(max_size + 1), '\0');
    for (char& c : text) c = static_cast<char>(pick(256));
    return text;
  }

  std::size_t pick(std::size_t count) {
    return std::uniform_int_distribution<std::size_t>(0, count - 1)(random_);
  }
  bool chance(double p) { return std::bernoulli_distribution(p)(random_); }

 private:
  void folder(Release& release, const Release& previous, const std::string& at, int depth,
              bool shipped) {
    std::vector<std::string> files;
    std::vector<std::string> folders;
    for (const std::string& name : FILE_NAMES) {
      if (chance(0.5)) files.push_back(name);
    }
    for (const std::string& name : FOLDER_NAMES) {
      if (depth < 2 && chance(0.35)) folders.push_back(name);
    }
    // 0: no manifest, 1: a "files" object, 2: "files" as an array, 3: not JSON.
    const std::size_t kind = std::discrete_distribution<std::size_t>({1, 6, 1, 1})(random_);
    std::set<std::string> listed;
    if (kind == 1) {
      for (const auto& name : files) {
        if (chance(0.8)) listed.insert(name);
      }
      for (const auto& name : folders) {
        if (chance(0.8)) listed.insert(name);
      }
      // Keys naming nothing installed, and keys that hold a path.
      for (const auto& name : FILE_NAMES) {
        if (chance(0.1)) listed.insert(name);
      }
      if (chance(0.2)) listed.insert("static/app.js");
    }
    auto eligible = [&](const std::string& name) { return kind != 1 || listed.contains(name); };

    if (kind != 0) {
      nlohmann::json files_member = nlohmann::json::object();
      for (const auto& key : listed) files_member[key] = nlohmann::json::object();
      const std::string manifest = kind == 1   ? nlohmann::json{{"files", files_member}}.dump()
                                   : kind == 2 ? R"({"files":["index.html"]})"
                                               : "not a manifest";
      add(release, join(at, "release-manifest.json"), manifest, shipped);
    }
    for (const auto& name : files) {
      const std::string path = join(at, name);
      auto before = previous.files.find(path);
      std::string content =
          before != previous.files.end() && chance(0.6) ? before->second : bytes(3000);
      add(release, path, content, shipped && eligible(name));
    }
    for (const auto& name : folders) {
      folder(release, previous, join(at, name), depth + 1, shipped && eligible(name));
    }
  }

  static void add(Release& release, const std::string& path, std::string content, bool shipped) {
    release.files[path] = std::move(content);
    if (shipped) release.shipped.insert(path);
  }

  std::mt19937 random_;
};

// The user's own work between starts: new files, edits of application files, server files.
void work_in(ReleaseGenerator& generator, const fs::path& workspace) {
  std::vector<std::string> folders = {""};
  for (const auto& name : FOLDER_NAMES) {
    if (fs::is_directory(workspace / name)) folders.push_back(name);
  }
  for (int i = 0; i < 6; ++i) {
    const std::string& folder = folders[generator.pick(folders.size())];
    const bool own = generator.chance(0.5);
    const std::vector<std::string>& names = own ? USER_NAMES : FILE_NAMES;
    const fs::path file = workspace / join(folder, names[generator.pick(names.size())]);
    if (fs::is_directory(file)) continue;
    write_bytes(file, generator.bytes(500));
  }
}

class NoDataLost : public testing::TestWithParam<std::uint32_t> {};

TEST_P(NoDataLost, AcrossReleasesEveryFileKeepsItsBytes) {
  TemporaryFolder root;
  const fs::path app = root.path() / "app";
  const fs::path workspace = root.path() / "ws";
  ReleaseGenerator generator(GetParam());
  TestEnv env;
  Release release;
  int synced = 0;

  for (int start = 0; start < 8; ++start) {
    release = generator.next(release);
    fs::remove_all(app);
    fs::create_directories(app);
    for (const auto& [path, bytes] : release.files) write_bytes(app / path, bytes);
    if (start > 0) work_in(generator, workspace);
    const Tree before = file_tree(workspace);
    const std::int64_t n = 1'700'000'000'000'000'000 + start * 1'000'000;
    env.clock = n;

    auto result = shell::sync_app_files(env, app.string(), workspace.string());
    ASSERT_TRUE(result) << "start " << start << ": " << result.error().display();
    ++synced;

    const Tree after = file_tree(workspace);
    for (const std::string& path : release.shipped) {
      if (is_server_owned(path) && before.contains(path)) continue;
      EXPECT_EQ(after.count(path) ? after.at(path) : "<missing>", release.files.at(path))
          << "start " << start << ": shipped " << path;
    }
    for (const auto& [path, bytes] : before) {
      const bool replaceable = release.shipped.contains(path) && !is_server_owned(path);
      if (replaceable) continue;
      const fs::path p(path);
      const std::string retired =
          join(p.parent_path().string(),
               ".retired-app/" + std::to_string(n) + "/" + p.filename().string());
      const bool kept = after.contains(path) && after.at(path) == bytes;
      const bool moved = after.contains(retired) && after.at(retired) == bytes;
      EXPECT_TRUE(kept || moved) << "start " << start << ": lost " << path;
    }
  }
  EXPECT_EQ(synced, 8);
  EXPECT_FALSE(env.renames.empty()) << "the seed should exercise retirement";
}

INSTANTIATE_TEST_SUITE_P(Seeds, NoDataLost, testing::Range<std::uint32_t>(1, 13));

}  // namespace

// An installed "app" folder of about 2,000 files and 256 MiB (two of them 64 MiB) and a workspace
// already in step with it. The sync of the unchanged workspace is measured against reading every
// file of both trees once, with the same block size, in the same run, and against the bare
// comparison of the two trees block by block (what any sync that compares by reading must do).
//
// The changed tree: a second release "app-b" with the same names and other bytes in every file.
// Each run syncs the other release into a workspace of its own, so that every file differs and
// the whole release is copied; it is measured against `cp -r` of the same release over a copy of
// the other one.
//
// The trees are created once under BELVORIN_BENCH_DIR (default: the system's temporary folder)
// and removed at the end, unless BELVORIN_BENCH_KEEP is set: then they are kept, and a later run
// uses them again (each benchmark runs an even number of times, so the changing workspaces end
// where they began).

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <span>
#include <vector>

#include "platform/env.hpp"
#include "platform/path_rules.hpp"
#include "src/app_file_sync.hpp"
#include "src/file_content_comparison.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t MIB = 1024 * 1024;
constexpr std::size_t LARGE_FILES = 2;
constexpr std::size_t LARGE_SIZE = 64 * MIB;
constexpr std::size_t SMALL_FILES = 1998;
constexpr std::size_t TOTAL_SIZE = 256 * MIB;
constexpr std::size_t FOLDERS = 20;

fs::path bench_root() {
  const char* configured = std::getenv("BELVORIN_BENCH_DIR");
  return fs::path(configured ? configured : fs::temp_directory_path().string()) /
         "app-file-sync-bench";
}

// Written in blocks, so that creating the trees does not raise the peak memory.
void write_file(const fs::path& path, std::size_t size, std::mt19937_64& random) {
  std::vector<std::uint64_t> block(MIB / sizeof(std::uint64_t));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (std::size_t written = 0; written < size;) {
    for (auto& word : block) word = random();
    std::size_t count = std::min(size - written, MIB);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(count));
    written += count;
  }
}

// One release: the same names and sizes whatever the seed, other bytes for another seed.
void create_release(const fs::path& app, std::uint64_t seed, const std::string& build_id) {
  std::mt19937_64 random(seed);
  nlohmann::json files = nlohmann::json::object();
  for (std::size_t f = 0; f < FOLDERS; ++f) {
    fs::create_directories(app / ("folder" + std::to_string(f)));
    files["folder" + std::to_string(f)] = nlohmann::json::object();
  }
  for (std::size_t i = 0; i < LARGE_FILES; ++i) {
    std::string name = "volume" + std::to_string(i) + ".bin";
    write_file(app / name, LARGE_SIZE, random);
    files[name] = nlohmann::json::object();
  }
  const std::size_t small_size = (TOTAL_SIZE - LARGE_FILES * LARGE_SIZE) / SMALL_FILES;
  for (std::size_t i = 0; i < SMALL_FILES; ++i) {
    fs::path folder = app / ("folder" + std::to_string(i % FOLDERS));
    write_file(folder / ("module" + std::to_string(i) + ".py"), small_size, random);
  }
  std::ofstream(app / "release-manifest.json")
      << nlohmann::json{{"buildId", build_id}, {"files", files}}.dump();
}

void create_trees(const fs::path& root) {
  fs::remove_all(root);
  create_release(root / "app", 7, "bench");
  create_release(root / "app-b", 8, "bench-b");
  fs::copy(root / "app", root / "ws", fs::copy_options::recursive);
  fs::copy(root / "app", root / "ws-changed", fs::copy_options::recursive);
  fs::copy(root / "app", root / "ws-cp", fs::copy_options::recursive);
}

// The release that differs from the one a changing workspace holds now; the two alternate.
fs::path other_release(const fs::path& root, bool& holds_b) {
  holds_b = !holds_b;
  return root / (holds_b ? "app-b" : "app");
}

// `cp -r` of the release's content over the folder, as a separate program.
bool copy_with_cp(const fs::path& from, const fs::path& to) {
  const std::string source = (from / ".").string();
  const std::string target = to.string();
  char* const argv[] = {const_cast<char*>("cp"), const_cast<char*>("-r"),
                        const_cast<char*>(source.c_str()), const_cast<char*>(target.c_str()),
                        nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, "/bin/cp", nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Every file below the folder, read once in blocks through the Env.
std::size_t read_tree(platform::Env& env, const std::string& folder, std::vector<char>& buffer) {
  std::size_t total = 0;
  auto entries = env.list_folder(folder);
  if (!entries) return 0;
  for (const auto& entry : *entries) {
    std::string path = platform::native_path::join(folder, entry.name);
    if (entry.is_folder) {
      total += read_tree(env, path, buffer);
      continue;
    }
    auto file = env.open_for_reading(path);
    if (!file) continue;
    while (auto count = (*file)->read(buffer)) {
      if (*count == 0) break;
      total += *count;
    }
  }
  return total;
}

// One file read whole in blocks; the count read, or nothing once a read fails.
std::size_t read_block(platform::ReadableFile& file, std::vector<char>& buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    auto count = file.read(std::span<char>(buffer).subspan(filled));
    if (!count || *count == 0) break;
    filled += *count;
  }
  return filled;
}

// The floor of any comparison by reading: each pair of files read block by block and the blocks
// compared, with nothing of the sync around it.
std::size_t compare_tree(platform::Env& env, const std::string& a, const std::string& b,
                         std::vector<char>& buffer_a, std::vector<char>& buffer_b) {
  std::size_t differing = 0;
  auto entries = env.list_folder(a);
  if (!entries) return 0;
  for (const auto& entry : *entries) {
    std::string path_a = platform::native_path::join(a, entry.name);
    std::string path_b = platform::native_path::join(b, entry.name);
    if (entry.is_folder) {
      differing += compare_tree(env, path_a, path_b, buffer_a, buffer_b);
      continue;
    }
    auto file_a = env.open_for_reading(path_a);
    auto file_b = env.open_for_reading(path_b);
    if (!file_a || !file_b) continue;
    for (;;) {
      std::size_t count_a = read_block(**file_a, buffer_a);
      std::size_t count_b = read_block(**file_b, buffer_b);
      if (count_a != count_b ||
          !std::equal(buffer_a.begin(), buffer_a.begin() + count_a, buffer_b.begin())) {
        ++differing;
        break;
      }
      if (count_a < buffer_a.size()) break;
    }
  }
  return differing;
}

double peak_memory_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void sync_unchanged(benchmark::State& state) {
  const fs::path root = bench_root();
  platform::Env& env = platform::default_env();
  for (auto _ : state) {
    auto synced = shell::sync_app_files(env, (root / "app").string(), (root / "ws").string());
    if (!synced) state.SkipWithError(synced.error().display().c_str());
  }
  if (fs::exists(root / "ws/.retired-app")) state.SkipWithError("the unchanged sync retired files");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * TOTAL_SIZE));
  state.counters["peak_rss_MiB"] = peak_memory_mib();
}

void read_both_trees(benchmark::State& state) {
  const fs::path root = bench_root();
  platform::Env& env = platform::default_env();
  std::vector<char> buffer(shell::COMPARISON_BLOCK_SIZE);
  for (auto _ : state) {
    std::size_t total = read_tree(env, (root / "app").string(), buffer) +
                        read_tree(env, (root / "ws").string(), buffer);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * TOTAL_SIZE));
  state.counters["peak_rss_MiB"] = peak_memory_mib();
}

void compare_both_trees(benchmark::State& state) {
  const fs::path root = bench_root();
  platform::Env& env = platform::default_env();
  std::vector<char> buffer_a(shell::COMPARISON_BLOCK_SIZE);
  std::vector<char> buffer_b(shell::COMPARISON_BLOCK_SIZE);
  for (auto _ : state) {
    std::size_t differing =
        compare_tree(env, (root / "app").string(), (root / "ws").string(), buffer_a, buffer_b);
    if (differing != 0) state.SkipWithError("the unchanged trees differ");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * TOTAL_SIZE));
}

void sync_changed(benchmark::State& state) {
  const fs::path root = bench_root();
  platform::Env& env = platform::default_env();
  static bool holds_b = false;
  for (auto _ : state) {
    const fs::path source = other_release(root, holds_b);
    auto synced = shell::sync_app_files(env, source.string(), (root / "ws-changed").string());
    if (!synced) state.SkipWithError(synced.error().display().c_str());
  }
  if (fs::exists(root / "ws-changed/.retired-app")) state.SkipWithError("the sync retired files");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TOTAL_SIZE));
  state.counters["peak_rss_MiB"] = peak_memory_mib();
}

void cp_changed(benchmark::State& state) {
  const fs::path root = bench_root();
  static bool holds_b = false;
  for (auto _ : state) {
    if (!copy_with_cp(other_release(root, holds_b), root / "ws-cp"))
      state.SkipWithError("cp failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TOTAL_SIZE));
}

}  // namespace

// Alternating, so that both see the same page cache and machine load.
BENCHMARK(read_both_trees)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(compare_both_trees)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(sync_unchanged)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(cp_changed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(sync_changed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const bool keep = std::getenv("BELVORIN_BENCH_KEEP") != nullptr;
  const fs::path ready = bench_root() / "trees-ready";
  if (!keep || !fs::exists(ready)) {
    create_trees(bench_root());
    std::ofstream{ready};
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!keep) fs::remove_all(bench_root());
  return 0;
}

// Random releases synced into a workspace where the user keeps working between starts: own files,
// edits, symbolic links (to files inside and outside, dangling, to folders), hard links to files
// outside and FIFOs, at release places and elsewhere. Syncs are interrupted at random points: a
// child killed with SIGKILL after a random number of copied bytes, a copy whose write fails
// half-way, and the k-th copy, rename or folder creation failing. After every sync nothing outside
// the workspace has changed, every workspace entry holds what it held or what the release has, and
// nothing the user had is gone (retired counts as kept); after one more full sync the workspace is
// what the release says. Each seed gives the same releases, work and interruptions.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "src/app_file_sync.hpp"
#include "tests/workspace/workspace_test_support.hpp"

namespace {

using namespace workspace_testing;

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
constexpr int STARTS = 8;
constexpr std::chrono::seconds SYNC_DEADLINE{60};

bool is_server_owned(const std::string& path) {
  const std::string name = fs::path(path).filename().string();
  return name == "dicom-inventory.json" || name == "dicom-series-index.json";
}

bool is_partial_copy(const std::string& path) {
  return platform::is_partial_copy_name(fs::path(path).filename().string());
}

std::string join(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// One directory entry as the user would see it.
struct Entry {
  enum class Kind { file, link, fifo, folder, other } kind;
  std::string bytes;   // a file's
  std::string target;  // a link's
  unsigned mode = 0;   // a file's or a FIFO's
  bool same_as(const Entry& other) const {
    return kind == other.kind && bytes == other.bytes && target == other.target &&
           mode == other.mode;
  }
};
using Snapshot = std::map<std::string, Entry>;

std::string describe(const Entry* entry) {
  if (!entry) return "<missing>";
  switch (entry->kind) {
    case Entry::Kind::file:
      return "file of " + std::to_string(entry->bytes.size()) + " bytes, mode " +
             std::to_string(entry->mode);
    case Entry::Kind::link:
      return "link to " + entry->target;
    case Entry::Kind::fifo:
      return "FIFO";
    case Entry::Kind::folder:
      return "folder";
    case Entry::Kind::other:
      return "other";
  }
  return "?";
}

const Entry* find(const Snapshot& snapshot, const std::string& path) {
  auto found = snapshot.find(path);
  return found == snapshot.end() ? nullptr : &found->second;
}

// Every entry below the folder, links not followed, except links named like a release folder:
// those lead to folders that the sync enters, which count as part of the workspace.
void walk(const fs::path& folder, const std::string& at, bool enter_folder_links,
          Snapshot& snapshot) {
  for (const auto& item : fs::directory_iterator(folder)) {
    const std::string name = item.path().filename().string();
    const std::string path = join(at, name);
    const fs::file_status status = item.symlink_status();
    Entry entry{Entry::Kind::other, {}, {}, static_cast<unsigned>(status.permissions())};
    if (fs::is_symlink(status)) {
      entry = {Entry::Kind::link, {}, fs::read_symlink(item.path()).string()};
      snapshot[path] = entry;
      if (enter_folder_links && contains(FOLDER_NAMES, name) && fs::is_directory(item.path())) {
        walk(item.path(), path, enter_folder_links, snapshot);
      }
      continue;
    }
    if (fs::is_directory(status)) {
      snapshot[path] = Entry{Entry::Kind::folder, {}, {}, 0};
      walk(item.path(), path, enter_folder_links, snapshot);
      continue;
    }
    if (fs::is_regular_file(status)) {
      entry.kind = Entry::Kind::file;
      entry.bytes = read_bytes(item.path()).value();
    } else if (fs::is_fifo(status)) {
      entry.kind = Entry::Kind::fifo;
    }
    snapshot[path] = entry;
  }
}

Snapshot snapshot_of(const fs::path& folder, bool enter_folder_links) {
  Snapshot snapshot;
  if (fs::exists(folder)) walk(folder, "", enter_folder_links, snapshot);
  return snapshot;
}

// One installed release, and what it ships: every file that an eligible chain of folders and
// manifests lets into the workspace.
struct Release {
  std::map<std::string, std::string> files;
  std::map<std::string, unsigned> modes;
  std::set<std::string> shipped;
};

class Generator {
 public:
  explicit Generator(std::uint32_t seed) : random_(seed) {}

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
  unsigned mode() { return std::array<unsigned, 4>{0644, 0755, 0600, 0444}[pick(4)]; }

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
      add(release, join(at, "release-manifest.json"), manifest, 0644, shipped);
    }
    for (const auto& name : files) {
      const std::string path = join(at, name);
      auto before = previous.files.find(path);
      const bool kept = before != previous.files.end() && chance(0.6);
      add(release, path, kept ? before->second : bytes(3000),
          kept ? previous.modes.at(path) : (chance(0.5) ? 0644 : 0755), shipped && eligible(name));
    }
    for (const auto& name : folders) {
      folder(release, previous, join(at, name), depth + 1, shipped && eligible(name));
    }
  }

  static void add(Release& release, const std::string& path, std::string content, unsigned mode,
                  bool shipped) {
    release.files[path] = std::move(content);
    release.modes[path] = mode;
    if (shipped) release.shipped.insert(path);
  }

  std::mt19937 random_;
};

// The user's own work between starts. `outside` holds what links lead to; its "linked-" folders
// are reached through links named like release folders and so count as part of the workspace.
class User {
 public:
  User(Generator& generator, fs::path workspace, fs::path outside)
      : generator_(generator), workspace_(std::move(workspace)), outside_(std::move(outside)) {}

  void work() {
    for (int i = 0; i < 6; ++i) write_a_file();
    for (int i = 0; i < 4; ++i) make_an_entry(generator_.pick(ENTRY_KINDS));
    for (int i = 0; i < 3; ++i) retire_by_hand();
  }
  // Every kind of entry once, each where the release has a file (the link to a folder where it
  // may have a folder).
  void make_every_kind_of_entry(const Release& release) {
    std::vector<fs::path> places;
    for (const std::string& path : release.shipped) {
      const fs::path place = workspace_ / path;
      if (fs::is_directory(place.parent_path())) places.push_back(place);
    }
    for (std::size_t kind = 0; kind < ENTRY_KINDS; ++kind) {
      if (kind == 7 || places.empty()) {
        make_an_entry(kind);
        continue;
      }
      const std::size_t chosen = generator_.pick(places.size());
      make_entry_at(kind, places[chosen]);
      places.erase(places.begin() + static_cast<std::ptrdiff_t>(chosen));
    }
  }

 private:
  static constexpr std::size_t ENTRY_KINDS = 8;

  std::string folder() {
    std::vector<std::string> folders = {""};
    for (const auto& name : FOLDER_NAMES) {
      if (fs::is_directory(workspace_ / name)) folders.push_back(name);
    }
    return folders[generator_.pick(folders.size())];
  }

  // A name in the folder where a file may stand; nothing when a folder stands there.
  std::optional<fs::path> file_place(const std::vector<std::string>& names) {
    const fs::path place = workspace_ / join(folder(), names[generator_.pick(names.size())]);
    if (fs::is_directory(fs::symlink_status(place))) return std::nullopt;
    fs::create_directories(place.parent_path());
    fs::remove(place);
    return place;
  }

  // A file under a retirement folder that the sync's clock gives again, named like a page or a
  // script that a release may drop: a later retirement meets the name taken.
  void retire_by_hand() {
    static const std::vector<std::string> retirable = {"index.html", "site.css", "logo.svg",
                                                       "server.py",  "app.js",   "extra.js"};
    const std::string n = std::to_string(100 * (1 + generator_.pick(2)));
    const std::string name = retirable[generator_.pick(retirable.size())];
    const fs::path place = workspace_ / join(folder(), ".retired-app/" + n + "/" + name);
    if (!fs::exists(fs::symlink_status(place))) write_bytes(place, generator_.bytes(300));
  }

  void write_a_file() {
    const bool own = generator_.chance(0.5);
    if (auto place = file_place(own ? USER_NAMES : FILE_NAMES)) {
      write_bytes(*place, generator_.bytes(500));
    }
  }

  fs::path outside_file() {
    const fs::path file = outside_ / ("file-" + std::to_string(++made_));
    write_bytes(file, generator_.bytes(500));
    fs::permissions(file, fs::perms(generator_.mode()));
    return file;
  }

  void make_an_entry(std::size_t kind) {
    std::vector<std::string> names = FILE_NAMES;
    names.insert(names.end(), USER_NAMES.begin(), USER_NAMES.end());
    names.push_back("release-manifest.json");
    if (kind == 7) return link_a_release_folder();
    if (auto place = file_place(names)) make_entry_at(kind, *place);
  }

  void make_entry_at(std::size_t kind, const fs::path& at) {
    if (fs::is_directory(fs::symlink_status(at))) return;
    fs::remove(at);
    const std::optional<fs::path> place = at;
    switch (kind) {
      case 0:  // to a file outside
        fs::create_symlink(outside_file(), *place);
        break;
      case 1:  // to one of the user's own files beside it, which may be missing
        fs::create_symlink(USER_NAMES[generator_.pick(USER_NAMES.size())], *place);
        break;
      case 2:  // dangling
        fs::create_symlink(outside_ / ("nothing-" + std::to_string(++made_)), *place);
        break;
      case 3: {  // to a folder outside
        const fs::path target = outside_ / ("folder-" + std::to_string(++made_));
        write_bytes(target / "inside.txt", generator_.bytes(100));
        fs::create_directory_symlink(target, *place);
        break;
      }
      case 4:  // a second name of a file outside
        fs::create_hard_link(outside_file(), *place);
        break;
      case 5:
        ASSERT_EQ(::mkfifo(place->c_str(), 0640), 0) << *place;
        break;
      case 6:
        write_bytes(*place, generator_.bytes(500));
        break;
    }
  }

  // A link to a folder outside where a release folder may stand: the user keeps it elsewhere.
  void link_a_release_folder() {
    const fs::path place = workspace_ / join(folder(), FOLDER_NAMES[generator_.pick(3)]);
    if (fs::exists(fs::symlink_status(place))) return;
    const fs::path target = outside_ / ("linked-" + std::to_string(++made_));
    write_bytes(target / USER_NAMES[0], generator_.bytes(100));
    fs::create_directories(place.parent_path());
    fs::create_directory_symlink(target, place);
  }

  Generator& generator_;
  fs::path workspace_;
  fs::path outside_;
  int made_ = 0;
};

// How a sync is interrupted, and the clock it reads: retirement folders of the same N come back,
// so a retirement may meet a name that an earlier one took.
struct Interruption {
  enum class Kind {
    none,
    kill_after_bytes,
    write_fails_after_bytes,
    copy_fails,
    rename_fails,
    folder_creation_fails
  } kind = Kind::none;
  std::size_t at = 0;  // bytes, or the ordinal of the failing call
  std::int64_t clock = 100;
  std::string describe() const {
    static const char* names[] = {"none",
                                  "SIGKILL after bytes",
                                  "write fails after bytes",
                                  "k-th copy fails",
                                  "k-th rename fails",
                                  "k-th folder creation fails"};
    return std::string(names[static_cast<int>(kind)]) + " " + std::to_string(at) + ", clock " +
           std::to_string(clock);
  }
};

class FixedClockEnv : public platform::EnvWrapper {
 public:
  explicit FixedClockEnv(std::int64_t clock) : EnvWrapper(platform::default_env()), clock_(clock) {}
  std::int64_t unix_time_now_nanoseconds() override { return clock_; }

 private:
  std::int64_t clock_;
};

// Fails the k-th call of one kind of operation.
class FailingEnv : public platform::EnvWrapper {
 public:
  FailingEnv(platform::Env& env, Interruption::Kind kind, std::size_t k)
      : EnvWrapper(env), kind_(kind), k_(k) {}
  platform::Status copy_file(const std::string& from, const std::string& to,
                             platform::Flush flush) override {
    if (fails(Interruption::Kind::copy_fails)) return platform::fail(injected_error());
    return EnvWrapper::copy_file(from, to, flush);
  }
  platform::Status rename_path(const std::string& from, const std::string& to) override {
    if (fails(Interruption::Kind::rename_fails)) return platform::fail(injected_error());
    return EnvWrapper::rename_path(from, to);
  }
  platform::Result<bool> rename_path_if_absent(const std::string& from,
                                               const std::string& to) override {
    if (fails(Interruption::Kind::rename_fails)) return platform::fail(injected_error());
    return EnvWrapper::rename_path_if_absent(from, to);
  }
  platform::Status create_folder_tree(const std::string& path) override {
    if (fails(Interruption::Kind::folder_creation_fails)) return platform::fail(injected_error());
    return EnvWrapper::create_folder_tree(path);
  }

 private:
  bool fails(Interruption::Kind kind) { return kind == kind_ && ++seen_ == k_; }
  Interruption::Kind kind_;
  std::size_t k_;
  std::size_t seen_ = 0;
};

// Lets the copies write `budget` bytes in all; the write beyond them raises SIGXFSZ, which either
// kills the process at once or (ignored) makes the write fail.
class ByteBudgetEnv : public platform::EnvWrapper {
 public:
  ByteBudgetEnv(platform::Env& env, std::size_t budget) : EnvWrapper(env), budget_(budget) {}
  platform::Status copy_file(const std::string& from, const std::string& to,
                             platform::Flush flush) override {
    std::error_code error;
    const std::size_t size = fs::file_size(from, error);
    rlimit limit{RLIM_INFINITY, RLIM_INFINITY};
    if (!error && size > budget_) limit.rlim_cur = budget_;
    budget_ -= std::min(budget_, error ? 0 : size);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    return EnvWrapper::copy_file(from, to, flush);
  }

 private:
  std::size_t budget_;
};

extern "C" void kill_at_once(int) {
  ::kill(::getpid(), SIGKILL);
}

struct SyncOutcome {
  enum class Kind { succeeded, failed, killed } kind;
  std::string error;
  friend std::ostream& operator<<(std::ostream& os, Kind kind) {
    return os << (kind == Kind::succeeded ? "succeeded"
                  : kind == Kind::failed  ? "failed"
                                          : "killed");
  }
};

std::string run_sync(const fs::path& app, const fs::path& workspace, const Interruption& how) {
  FixedClockEnv clock(how.clock);
  std::unique_ptr<platform::Env> env;
  switch (how.kind) {
    case Interruption::Kind::none:
      env = std::make_unique<platform::EnvWrapper>(clock);
      break;
    case Interruption::Kind::kill_after_bytes:
    case Interruption::Kind::write_fails_after_bytes:
      ::signal(SIGXFSZ, how.kind == Interruption::Kind::kill_after_bytes ? kill_at_once : SIG_IGN);
      env = std::make_unique<ByteBudgetEnv>(clock, how.at);
      break;
    default:
      env = std::make_unique<FailingEnv>(clock, how.kind, how.at);
  }
  auto synced = shell::sync_app_files(*env, app.string(), workspace.string());
  return synced ? std::string() : "error: " + synced.error().display();
}

// The sync in a child of its own, waited for up to the deadline: a child that blocks (on a FIFO,
// say) is killed and reported, and a killed child leaves the workspace as a crash would.
std::optional<SyncOutcome> sync_in_child(const fs::path& app, const fs::path& workspace,
                                         const Interruption& how) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(3);
    const std::string error = run_sync(app, workspace, how);
    if (!error.empty() && ::write(report[1], error.data(), error.size()) < 0) ::_exit(4);
    ::_exit(error.empty() ? 0 : 1);
  }
  ::close(report[1]);
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  pollfd ended{pidfd, POLLIN, 0};
  const bool in_time =
      pidfd >= 0 &&
      ::poll(&ended, 1, static_cast<int>(std::chrono::milliseconds(SYNC_DEADLINE).count())) == 1;
  if (!in_time) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (pidfd >= 0) ::close(pidfd);
  std::string error(4096, '\0');
  const ssize_t length = ::read(report[0], error.data(), error.size());
  ::close(report[0]);
  error.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  if (!in_time) return std::nullopt;
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
    return SyncOutcome{SyncOutcome::Kind::killed, {}};
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
    return SyncOutcome{SyncOutcome::Kind::succeeded, {}};
  if (error.empty()) {
    error = WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                : "ended with status " + std::to_string(WEXITSTATUS(status));
  }
  return SyncOutcome{SyncOutcome::Kind::failed, error};
}

// What one sync did to the workspace, checked against what it held before.
class SyncCheck {
 public:
  SyncCheck(const Release& release, const fs::path& workspace, bool killed)
      : release_(release), workspace_(workspace), killed_(killed) {}

  void check(const Snapshot& before, const Snapshot& after,
             const std::set<std::string>& server_owned_present) {
    std::set<std::string> accounted;
    for (const auto& [path, entry] : before) {
      const Entry* now = find(after, path);
      if (now && now->same_as(entry)) continue;
      if (is_partial_copy(path) && !now) continue;  // an earlier interrupted copy, removed
      ASSERT_NE(entry.kind, Entry::Kind::folder) << "folder " << path << " is gone";
      ASSERT_EQ(path.find(".retired-app/"), std::string::npos)
          << "retired " << path << " changed: " << describe(now);
      if (replaceable(path, server_owned_present)) {
        EXPECT_TRUE(holds_the_release(now, path))
            << path << " holds neither its old content nor the release's: " << describe(now);
        accounted.insert(path);
        continue;
      }
      const std::string retired = retired_as(entry, path, before, after);
      EXPECT_FALSE(retired.empty())
          << "lost " << path << " (" << describe(&entry) << "), now " << describe(now);
      accounted.insert(retired);
      if (!retired.empty()) ++retirements;
    }
    for (const auto& [path, entry] : after) {
      if (before.contains(path) || accounted.contains(path)) continue;
      if (entry.kind == Entry::Kind::folder) continue;
      if (is_partial_copy(path)) {
        EXPECT_TRUE(killed_) << "a partial copy " << path << " stays after a sync that ended";
        continue;
      }
      EXPECT_TRUE(holds_the_release(&entry, path))
          << "unexpected " << path << ": " << describe(&entry);
    }
  }

  int retirements = 0;

 private:
  bool replaceable(const std::string& path, const std::set<std::string>& present) const {
    return release_.shipped.contains(path) && !(is_server_owned(path) && present.contains(path));
  }

  bool holds_the_release(const Entry* entry, const std::string& path) const {
    if (!entry || entry->kind != Entry::Kind::file || !release_.shipped.contains(path))
      return false;
    return entry->bytes == release_.files.at(path) && entry->mode == release_.modes.at(path);
  }

  // The new retirement entry in the file's own folder that holds what the file held.
  static std::string retired_as(const Entry& entry, const std::string& path, const Snapshot& before,
                                const Snapshot& after) {
    const fs::path p(path);
    const std::string folder = join(p.parent_path().string(), ".retired-app/");
    for (auto it = after.lower_bound(folder); it != after.end() && it->first.starts_with(folder);
         ++it) {
      const fs::path candidate(it->first);
      if (candidate.filename() != p.filename() || before.contains(it->first)) continue;
      if (candidate.parent_path().parent_path().string() + "/" != folder) continue;
      if (it->second.same_as(entry)) return it->first;
    }
    return {};
  }

  const Release& release_;
  fs::path workspace_;
  bool killed_;
};

// Release paths of server-owned files that exist (links followed) in the workspace.
std::set<std::string> server_owned_present(const Release& release, const fs::path& workspace) {
  std::set<std::string> present;
  for (const std::string& path : release.shipped) {
    if (is_server_owned(path) && fs::exists(workspace / path)) present.insert(path);
  }
  return present;
}

// The bytes the sync will copy: every shipped file whose workspace copy differs.
std::size_t bytes_to_copy(const Release& release, const fs::path& workspace) {
  std::size_t total = 0;
  const auto present = server_owned_present(release, workspace);
  for (const std::string& path : release.shipped) {
    if (present.contains(path)) continue;
    const fs::path place = workspace / path;
    const bool readable = fs::is_regular_file(place);  // links followed
    if (!readable || read_bytes(place) != release.files.at(path)) {
      total += release.files.at(path).size();
    }
  }
  return total;
}

class NoDataLost : public testing::TestWithParam<std::uint32_t> {
 protected:
  void install(const Release& release) {
    fs::remove_all(app);
    fs::create_directories(app);
    for (const auto& [path, bytes] : release.files) {
      write_bytes(app / path, bytes);
      fs::permissions(app / path, fs::perms(release.modes.at(path)));
    }
  }

  std::int64_t clock() { return 100 * static_cast<std::int64_t>(1 + generator.pick(2)); }

  Interruption interruption(int start) {
    Interruption how;
    how.clock = clock();
    // Every kind comes round in each seed's run; the point of interruption is random.
    how.kind = static_cast<Interruption::Kind>(start % 6);
    const std::size_t bytes = bytes_to_copy(release, workspace);
    switch (how.kind) {
      case Interruption::Kind::none:
        break;
      case Interruption::Kind::kill_after_bytes:
      case Interruption::Kind::write_fails_after_bytes:
        how.at = generator.pick(std::max<std::size_t>(bytes, 1));
        break;
      default:
        how.at = 1 + generator.pick(6);
    }
    return how;
  }

  // Syncs, and checks what the sync did; the outcome.
  std::optional<SyncOutcome> sync_and_check(const Interruption& how) {
    const Snapshot outside_before = snapshot_of(outside, false);
    const Snapshot app_before = snapshot_of(app, false);
    const Snapshot before = snapshot_of(workspace, true);
    const auto present = server_owned_present(release, workspace);

    auto outcome = sync_in_child(app, workspace, how);
    if (!outcome) {
      ADD_FAILURE() << "the sync did not end within " << SYNC_DEADLINE.count() << " s";
      return outcome;
    }
    SyncCheck check(release, workspace, outcome->kind == SyncOutcome::Kind::killed);
    check.check(before, snapshot_of(workspace, true), present);
    retirements += check.retirements;
    EXPECT_TRUE(outside_changes(outside_before, snapshot_of(outside, false)).empty())
        << "outside the workspace: "
        << outside_changes(outside_before, snapshot_of(outside, false));
    EXPECT_TRUE(outside_changes(app_before, snapshot_of(app, false)).empty())
        << "in the installation: " << outside_changes(app_before, snapshot_of(app, false));
    return outcome;
  }

  // What changed outside, leaving out the linked folders that count as workspace.
  static std::string outside_changes(const Snapshot& before, const Snapshot& after) {
    std::ostringstream changes;
    const auto counted = [](const std::string& path) { return !path.starts_with("linked-"); };
    for (const auto& [path, entry] : before) {
      const Entry* now = find(after, path);
      if (counted(path) && !(now && now->same_as(entry))) changes << path << " ";
    }
    for (const auto& [path, entry] : after) {
      if (counted(path) && !before.contains(path)) changes << path << " (new) ";
    }
    return changes.str();
  }

  // After a full sync: every shipped file as the release has it, no partial copy anywhere.
  void expect_the_release(const std::set<std::string>& present) {
    const Snapshot now = snapshot_of(workspace, true);
    for (const std::string& path : release.shipped) {
      if (present.contains(path)) continue;
      // A FIFO left in place would hold the read.
      if (!fs::is_regular_file(workspace / path)) {
        ADD_FAILURE() << "shipped " << path << " is no file: " << describe(find(now, path));
        continue;
      }
      EXPECT_EQ(read_bytes(workspace / path), release.files.at(path)) << "shipped " << path;
    }
    for (const auto& [path, entry] : now) {
      EXPECT_FALSE(is_partial_copy(path)) << "partial copy " << path << " left";
    }
  }

  TemporaryFolder root;
  fs::path app = root.path() / "app";
  fs::path workspace = root.path() / "ws";
  fs::path outside = root.path() / "outside";
  Generator generator{GetParam()};
  Release release;
  int retirements = 0;
};

TEST_P(NoDataLost, AcrossReleasesWorkAndInterruptionsEveryFileKeepsItsBytes) {
  SCOPED_TRACE("seed " + std::to_string(GetParam()));
  User user(generator, workspace, outside);
  fs::create_directories(outside);
  std::map<SyncOutcome::Kind, int> outcomes;

  for (int start = 0; start < STARTS; ++start) {
    release = generator.next(release);
    install(release);
    if (start == 1) user.make_every_kind_of_entry(release);
    if (start > 0) user.work();
    const Interruption how = interruption(start);
    SCOPED_TRACE("start " + std::to_string(start) + ", interruption: " + how.describe());

    auto outcome = sync_and_check(how);
    ASSERT_TRUE(outcome.has_value());
    ++outcomes[outcome->kind];
    if (how.kind == Interruption::Kind::none) {
      ASSERT_EQ(outcome->kind, SyncOutcome::Kind::succeeded) << outcome->error;
    }
    if (HasFailure()) return;

    // One more full sync brings the workspace in step.
    const auto present = server_owned_present(release, workspace);
    Interruption full_sync;
    full_sync.clock = clock();
    auto full = sync_and_check(full_sync);
    ASSERT_TRUE(full.has_value());
    ASSERT_EQ(full->kind, SyncOutcome::Kind::succeeded) << full->error;
    expect_the_release(present);
    if (HasFailure()) return;
  }
  // The interruptions did interrupt.
  EXPECT_GT(outcomes[SyncOutcome::Kind::killed], 0);
  EXPECT_GT(outcomes[SyncOutcome::Kind::failed], 0);
}

INSTANTIATE_TEST_SUITE_P(Seeds, NoDataLost, testing::Range<std::uint32_t>(1, 13));

}  // namespace

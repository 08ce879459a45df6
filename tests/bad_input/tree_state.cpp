/*
 * Takes a snapshot of a folder tree by walking it depth first with `lstat`, keyed by path relative
 * to the root. For every entry it records the kind, a content summary, the inode and the
 * modification and change times, so two snapshots compare equal only if nothing was created,
 * removed, moved, written or touched. Skipped paths are left out together with everything below
 * them. Any entry that cannot be stat'ed or read throws.
 */
#include "tests/bad_input/tree_state.hpp"

#include <sys/stat.h>

#include <fstream>
#include <stdexcept>
#include <vector>

namespace bad_input {

namespace {

// Joins seconds and nanoseconds into one count: 2 s and 5 ns give 2000000005.
std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// The bytes of a small file; of a large one (a generated manifest of 100 MB) only its size, as
// its inode and times already show any write.
std::string file_content(const fs::path& path) {
  const std::uintmax_t size = fs::file_size(path);
  // Files above 64 KiB record only their size as text, for example 70000 gives "70000 bytes".
  if (size > 64 * 1024) return std::to_string(size) + " bytes";
  std::ifstream in(path, std::ios::binary);
  std::string bytes(size, '\0');
  if (!in.read(bytes.data(), static_cast<std::streamsize>(size))) {
    throw std::runtime_error("cannot read " + path.string());
  }
  return bytes;
}

std::string entry_names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  std::string joined;
  for (const std::string& name : names) joined += name + '\n';
  return joined;
}

void record(const fs::path& root, const fs::path& path, const std::set<fs::path>& skipped,
            TreeState& state) {
  // The match is on the path exactly as built from the root, so skipped entries must be written as
  // the root joined with their names.
  if (skipped.contains(path)) return;
  struct stat status {};
  // `lstat` records a link itself and never follows it out of the tree.
  if (::lstat(path.c_str(), &status) != 0) throw std::runtime_error("cannot stat " + path.string());
  EntryState entry;
  entry.inode = status.st_ino;
  entry.modified_ns = nanoseconds(status.st_mtim);
  entry.changed_ns = nanoseconds(status.st_ctim);
  std::vector<fs::path> children;
  if (S_ISREG(status.st_mode)) {
    entry.kind = 'f';
    entry.content = file_content(path);
  } else if (S_ISLNK(status.st_mode)) {
    entry.kind = 'l';
    entry.content = fs::read_symlink(path).string();
  } else if (S_ISDIR(status.st_mode)) {
    entry.kind = 'd';
    entry.content = entry_names(path);
    for (const auto& child : fs::directory_iterator(path)) children.push_back(child.path());
  }
  // The root is stored under ".", since a path relative to itself is ".".
  state[path.lexically_relative(root).string()] = std::move(entry);
  for (const fs::path& child : children) record(root, child, skipped, state);
}

}  // namespace

void PrintTo(const EntryState& entry, std::ostream* os) {
  *os << entry.kind << " inode " << entry.inode << " mtime " << entry.modified_ns << " ctime "
      << entry.changed_ns << " " << entry.content.size() << " bytes";
  // Short contents are printed in full so that a failing comparison shows them; longer ones show
  // only their size.
  if (entry.content.size() <= 200) *os << " \"" << entry.content << "\"";
}

TreeState tree_state(const fs::path& root, const std::set<fs::path>& skipped) {
  TreeState state;
  record(root, root, skipped, state);
  return state;
}

}  // namespace bad_input

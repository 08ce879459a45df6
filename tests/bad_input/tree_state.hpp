#pragma once

// The state of a folder tree as seen from outside the workspace: every entry below a folder with
// its kind, bytes (or link target, or entry names), inode and times. Two states differ when
// anything in the tree was created, removed, moved, written or touched.

#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>

namespace bad_input {

namespace fs = std::filesystem;

struct EntryState {
  char kind = '?';      // 'f' file, 'd' folder, 'l' link, '?' other
  std::string content;  // a file's bytes (or size), a link's target, a folder's entry names
  std::uint64_t inode = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  friend bool operator==(const EntryState&, const EntryState&) = default;
  friend void PrintTo(const EntryState& entry, std::ostream* os);
};

// By path relative to the root ("." for the root itself). The entries named in `skipped` (the
// workspace) are left out with everything below them; their names still show in their parent.
using TreeState = std::map<std::string, EntryState>;
TreeState tree_state(const fs::path& root, const std::set<fs::path>& skipped = {});

}  // namespace bad_input

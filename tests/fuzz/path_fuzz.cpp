// Path equality, components and the plain-name test of both flavours on any text. The input is
// cut into up to three paths at NUL bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/path_rules.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace {

namespace wp = platform::windows_path;
namespace pp = platform::posix_path;

// Cuts at most two NULs, so the third path keeps any later NUL bytes. Missing paths repeat the
// first: "a\0b" gives {"a", "b", "a"}, and input without a NUL gives three copies.
std::vector<std::string> split_paths(std::string_view input) {
  std::vector<std::string> paths;
  while (paths.size() < 2) {
    const std::size_t cut = input.find('\0');
    if (cut == std::string_view::npos) break;
    paths.emplace_back(input.substr(0, cut));
    input.remove_prefix(cut + 1);
  }
  paths.emplace_back(input);
  while (paths.size() < 3) paths.push_back(paths.front());
  return paths;
}

// Checks the three properties an equivalence relation needs, on the three pieces as given.
template <typename Equal>
void check_equivalence(Equal equal, const std::string& a, const std::string& b,
                       const std::string& c) {
  fuzz::require(equal(a, a), "path equality is reflexive");
  fuzz::require(equal(a, b) == equal(b, a), "path equality is symmetric");
  if (equal(a, b) && equal(b, c)) fuzz::require(equal(a, c), "path equality is transitive");
}

void check_posix(const std::string& a, const std::string& b, const std::string& c) {
  check_equivalence(pp::paths_equal, a, b, c);
  // For posix paths, component equality is both necessary and sufficient.
  fuzz::require(pp::paths_equal(a, b) == (pp::components(a) == pp::components(b)),
                "posix paths are equal exactly when their components are");
  // An empty a is skipped: a + "/" would be the bare separator, not a with a trailing one.
  if (a.empty()) return;
  fuzz::require(pp::paths_equal(a, a + "/"), "a trailing separator changes nothing");
  fuzz::require(pp::paths_equal(a + "/" + b, a + "//./" + b), "empty and inner . are dropped");
  // Only a relative b is checked, since an absolute one does not name something under a.
  if (!b.empty() && b.front() != '/') {
    auto joined = pp::components(pp::join(a, b));
    auto folder = pp::components(a);
    fuzz::require(joined.size() >= folder.size() &&
                      std::equal(folder.begin(), folder.end(), joined.begin()),
                  "a joined relative path stays under its folder");
  }
}

void check_windows(const std::string& a, const std::string& b, const std::string& c) {
  check_equivalence(wp::paths_equal, a, b, c);
  // Checked one way only: equal components must give equal paths, but equal paths may have
  // differing components.
  if (wp::components(a) == wp::components(b))
    fuzz::require(wp::paths_equal(a, b), "equal components make equal paths");
  if (a.size() >= 2 && a[1] == ':' && std::isalpha(static_cast<unsigned char>(a[0]))) {
    std::string other_case = a;
    // XOR with 0x20 flips an ASCII letter's case, e.g. 'c' (0x63) becomes 'C' (0x43).
    other_case[0] = static_cast<char>(a[0] ^ 0x20);
    fuzz::require(wp::paths_equal(a, other_case), "the drive letter's case does not count");
  }
}

// A key that passes may be joined to a workspace root without leaving it or naming it.
void check_plain_name(const std::string& key) {
  if (!wp::is_single_plain_name(key)) return;
  auto components = wp::components(key);
  fuzz::require(components.size() == 1, "a plain name is one component");
  const std::string& name = components.front();
  fuzz::require(name != "." && name != "..", "a plain name is neither . nor ..");
  fuzz::require(name.find_first_of("/\\") == std::string::npos, "a plain name has no separator");
  fuzz::require(!(name.size() >= 2 && name[1] == ':' &&
                  std::isalpha(static_cast<unsigned char>(name[0]))),
                "a plain name has no drive");
  // The key is also joined by posix rules, so a name accepted under Windows rules stays below the
  // root on both flavours.
  auto inside = pp::components(pp::join("/ws", key));
  fuzz::require(inside.size() >= 3 && inside[0] == "/" && inside[1] == "ws",
                "a plain name joined to a root stays below it");
  // Components from index 2 on are those below "/" and "ws".
  for (std::size_t i = 2; i < inside.size(); ++i)
    fuzz::require(inside[i] != "..", "a plain name never climbs out of the root");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto paths = split_paths(std::string_view(reinterpret_cast<const char*>(data), size));
  check_posix(paths[0], paths[1], paths[2]);
  check_windows(paths[0], paths[1], paths[2]);
  check_plain_name(paths[0]);
  return 0;
}

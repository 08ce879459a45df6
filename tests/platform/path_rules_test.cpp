/*
 * Table-driven tests of the Windows and POSIX path rules: joining a folder and a relative path,
 * comparing paths component by component, splitting a path into components, and recognising a
 * single plain name. Both rule sets are called as plain string functions here, with no host check
 * around them.
 */
#include "platform/path_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace wp = platform::windows_path;
namespace pp = platform::posix_path;

struct JoinCase {
  const char* folder;
  const char* relative;
  const char* joined;
};

TEST(WindowsJoin, InsertsABackslashOnlyWhereTheFolderLacksASeparator) {
  // A separator is added only when the folder is non-empty and does not end in either slash; the
  // relative part is copied as is and keeps its forward slash.
  const JoinCase cases[] = {
      {"C:\\Data", "ws", "C:\\Data\\ws"},
      {"C:\\", "desktop-backend.log", "C:\\desktop-backend.log"},
      {"C:/inst/", "ws", "C:/inst/ws"},
      {"D:\\cfg\\", "webview", "D:\\cfg\\webview"},
      {"", "webview", "webview"},
      {"C:\\inst", "python/python.exe", "C:\\inst\\python/python.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(wp::join(c.folder, c.relative), c.joined) << c.folder;
}

TEST(PosixJoin, InsertsASlashOnlyWhereTheFolderLacksOne) {
  // Only a forward slash counts here, so a folder ending in a backslash still gets a slash
  // appended.
  const JoinCase cases[] = {
      {"/home/r", "ws", "/home/r/ws"},
      {"/", "desktop-backend.log", "/desktop-backend.log"},
      {"/cfg/", "webview", "/cfg/webview"},
      {"", "webview", "webview"},
      {"/a\\", "b", "/a\\/b"},
      {"/inst", "python/python.exe", "/inst/python/python.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(pp::join(c.folder, c.relative), c.joined) << c.folder;
}

// equal is the expected answer for both orders of a and b.
struct EqualCase {
  const char* a;
  const char* b;
  bool equal;
};

// Each case is checked in both orders, so paths_equal must give the same answer whichever side a
// path is on.
void expect_symmetric(bool (*equal)(std::string_view, std::string_view), const EqualCase& c) {
  EXPECT_EQ(equal(c.a, c.b), c.equal) << '"' << c.a << "\" vs \"" << c.b << '"';
  EXPECT_EQ(equal(c.b, c.a), c.equal) << '"' << c.b << "\" vs \"" << c.a << '"';
}

TEST(WindowsPathsEqual, FollowsTheComponentRules) {
  // Per the table, the drive letter compares without case but names keep their case; trailing and
  // doubled separators drop; '..' is kept rather than resolved, so 'a\..\b' never equals 'b'; and
  // a verbatim prefix never matches a plain one.
  const EqualCase cases[] = {
      // The documented examples.
      {"C:/Data/ws", "C:\\Data\\ws", true},
      {"C:\\Data\\ws\\", "C:\\Data\\ws", true},
      {"C:\\Data\\\\.\\ws", "C:\\Data\\ws", true},
      {"c:\\Data\\ws", "C:\\Data\\ws", true},
      {"C:\\data\\ws", "C:\\Data\\ws", false},
      {"C:\\Data\\x\\..\\ws", "C:\\Data\\ws", false},
      {"\\\\?\\C:\\Data\\ws", "C:\\Data\\ws", false},
      {"C:/Users/x/ws/", "C:\\Users\\x\\ws", true},
      {"C:\\Users\\X\\ws", "C:\\Users\\x\\ws", false},
      // The root is a component.
      {"C:\\w", "C:w", false},
      {"\\w", "w", false},
      {"C:", "C:\\", false},
      {"C:\\ws", "D:\\ws", false},
      // "." is dropped except at the start of a plain relative path.
      {"./w", "w", false},
      {".\\w", "./w", true},
      {"././w", "./w", true},
      {"a/./b/.", "a\\b", true},
      {"C:./w", "C:w", true},
      {".", "", false},
      {"", "", true},
      {"", "\\", false},
      {"a\\..\\b", "b", false},
      {"a\\..\\b", "a/../b", true},
      // Shares: "/" may stand for "\" and a root is implied.
      {"\\\\server\\share", "\\\\server\\share\\", true},
      {"//server/share/x", "\\\\server\\share\\x", true},
      {"\\\\Server\\share", "\\\\server\\share", false},
      {"\\\\server\\Share\\x", "\\\\server\\share\\x", false},
      {"\\\\server", "\\server", true},
      // Devices.
      {"\\\\.\\COM1", "//./COM1", true},
      {"\\\\.\\COM1", "\\\\.\\COM1\\", true},
      {"\\\\.\\COM1", "\\\\.\\com1", false},
      // Verbatim prefixes: only "\" separates, "." stays, kinds never mix.
      {"\\\\?\\UNC\\server\\share\\x", "\\\\server\\share\\x", false},
      {"\\\\?\\UNC\\server\\share\\x", "\\\\?\\UNC\\server\\share\\\\x\\", true},
      {"\\\\?\\UNC\\server\\share\\x", "\\\\?\\UNC\\SERVER\\share\\x", false},
      {"\\\\?\\c:\\a", "\\\\?\\C:\\a", true},
      {"\\\\?\\C:\\a/b", "\\\\?\\C:\\a\\b", false},
      {"\\\\?\\C:\\a\\.\\b", "\\\\?\\C:\\a\\b", false},
      {"\\\\?\\C:", "\\\\?\\C:\\", false},
      {"\\\\?\\name\\x", "\\\\?\\NAME\\x", false},
      {"\\\\?\\name\\x", "\\\\?\\name\\\\x", true},
      {"//?/C:/a", "\\\\?\\C:\\a", false},
      {"\\\\?\\C:\\a", "\\\\.\\C:\\a", false},
      {"\\\\server\\share\\a", "\\\\?\\server\\share\\a", false},
      // Everything else byte for byte.
      {"C:\\caf\xC3\xA9", "C:\\cafe\xCC\x81", false},
      {"C:\\a b", "C:\\a  b", false},
  };
  for (const auto& c : cases) expect_symmetric(&wp::paths_equal, c);
}

TEST(PosixPathsEqual, DropsEmptyAndDotComponentsOnly) {
  // A leading '.' stays a component, so './ws' differs from 'ws'. A root is a component too, which
  // is why '/' differs from '' yet equals '//'. A backslash is an ordinary byte.
  const EqualCase cases[] = {
      {"/home/r/ws", "/home/r//ws/", true},
      {"/home/r/./ws/.", "/home/r/ws", true},
      {"./ws", "ws", false},
      {"./ws", ".//ws", true},
      {"ws/../x", "x", false},
      {"/Home", "/home", false},
      {"a\\b", "a/b", false},
      {"/", "", false},
      {"/", "//", true},
      {"/ws", "ws", false},
      {".", "", false},
      {"", "", true},
  };
  for (const auto& c : cases) expect_symmetric(&pp::paths_equal, c);
}

struct ComponentsCase {
  const char* path;
  std::vector<std::string> components;
};

TEST(WindowsComponents, NameThePrefixAsWrittenTheRootAndTheNames) {
  // Prefixes keep their written form and slashes, while the root becomes a single backslash;
  // inside a verbatim prefix '/' does not split and '.' is kept, as the two verbatim rows show.
  const ComponentsCase cases[] = {
      {"C:\\Data\\ws", {"C:", "\\", "Data", "ws"}},
      {"c:ws", {"c:", "ws"}},
      {"//server/share", {"//server/share", "\\"}},
      {"\\\\?\\C:\\a/b", {"\\\\?\\C:", "\\", "a/b"}},
      {"\\\\?\\UNC\\srv\\sh\\.\\x", {"\\\\?\\UNC\\srv\\sh", "\\", ".", "x"}},
      {"\\\\.\\COM1\\x", {"\\\\.\\COM1", "\\", "x"}},
      {"./a/./b/", {".", "a", "b"}},
      {"a\\..\\b", {"a", "..", "b"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(wp::components(c.path), c.components) << c.path;
}

TEST(PosixComponents, NameTheRootAndTheNames) {
  // Without a POSIX separator, the Windows-looking path stays one component.
  const ComponentsCase cases[] = {
      {"/home//r/./ws/", {"/", "home", "r", "ws"}},
      {"./a", {".", "a"}},
      {"a/../b", {"a", "..", "b"}},
      {"C:\\x", {"C:\\x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(pp::components(c.path), c.components) << c.path;
}

TEST(WindowsSinglePlainName, HoldsOnlyForOneNameWithoutPrefixOrRoot) {
  // True only for one name. A trailing separator or '.' drops away, but a leading './', any prefix
  // or root, a second name, '.', '..' or an empty key make it false.
  const std::pair<const char*, bool> cases[] = {
      {"index.html", true},
      {"index.html/", true},
      {"index.html\\.", true},
      {".hidden.js", true},
      {"scripts/app.py", false},
      {"scripts\\app.py", false},
      {"./index.html", false},
      {"C:index.html", false},
      {"C:\\index.html", false},
      {"\\index.html", false},
      {"/index.html", false},
      {"\\\\server\\share", false},
      {"\\\\?\\x.html", false},
      {"", false},
      {".", false},
      {"..", false},
  };
  for (const auto& [key, single] : cases) EXPECT_EQ(wp::is_single_plain_name(key), single) << key;
}

}  // namespace

// Workspace paths with spaces, quotes, shell syntax, non-ASCII text and thousands of characters,
// and remembered-workspace files at their size limit and one byte beyond it, met by a real
// installed start: a usable path is used byte for byte up to the server and its answer, an
// unusable one ends the start with a clear error, a file beyond the limit counts as absent after
// no more than the limit and one byte were read, and nothing outside the workspace changes.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>

#include "src/workspace_resolution.hpp"
#include "tests/bad_input/guarded_installation.hpp"
#include "tests/support/call_within.hpp"
#include "tests/support/ports.hpp"

namespace {

using namespace bad_input;
using namespace std::string_literals;

constexpr std::size_t LIMIT = shell::REMEMBERED_WORKSPACE_MAX_BYTES;

const std::string PAGE = "<html>installed";

// An absolute path of exactly `length` bytes below the folder, in names of at most 200 bytes.
std::string long_path(const fs::path& folder, std::size_t length) {
  std::string path = folder.string();
  while (path.size() < length) {
    const std::size_t remaining = length - path.size();
    std::size_t name = std::min<std::size_t>(200, remaining - 1);
    if (remaining - name - 1 == 1) --name;  // no room would be left for a name of its own
    path += "/" + std::string(name, 'd');
  }
  return path;
}

std::string in_home(const fs::path& home, const std::string& relative) {
  return (home / relative).string();
}

// White space of exactly `bytes` bytes: line breaks, with the other kinds that the trim removes
// (blanks, tabs, Unicode spaces and separators) in every block.
std::string white_space(std::size_t bytes) {
  const std::string block = std::string(4000, '\n') +
                            " \t\v\f\r\xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A"
                            "\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80";
  std::string text;
  text.reserve(bytes);
  while (text.size() + block.size() <= bytes) text += block;
  text.append(bytes - text.size(), '\n');
  return text;
}

// A path below the home folder of exactly `length` bytes, in a single name.
std::string path_of_length(const fs::path& home, std::size_t length) {
  return in_home(home, std::string(length - home.string().size() - 1, 'a'));
}

enum class Given { option, variable, remembered };

struct PathCase {
  std::string name;
  std::function<std::string(const fs::path& home)> path;  // the workspace, as given
  Given given = Given::option;
  // The remembered file's bytes around the path (remembered only).
  std::function<std::string(const std::string& path)> file = [](const std::string& p) { return p; };
  bool installed = true;
  std::optional<platform::Error> error = std::nullopt;  // nothing: the start succeeds
  bool falls_back_to_default = false;                   // the file counts as absent
  friend void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }
};

class HostileWorkspacePath : public GuardedInstallation,
                             public testing::WithParamInterface<PathCase> {
 protected:
  HostileWorkspacePath() {
    write_bytes(app / "release-manifest.json",
                R"({"buildId":"b","files":{"index.html":{},"research_server.py":{}}})");
    write_bytes(app / "index.html", PAGE);
  }
};

TEST_P(HostileWorkspacePath, IsUsedAsGivenOrEndsTheStartWithAClearError) {
  const PathCase& c = GetParam();
  const std::string path = c.path(home);
  if (!c.error && !c.falls_back_to_default) {
    fs::create_directories(path);  // prepared before, so that only its own content may change
    workspace = path;
  }
  switch (c.given) {
    case Given::option:
      env.arguments.push_back("--workspace=" + path);
      break;
    case Given::variable:
      env.variables["MIRELTON_WORKSPACE"] = path;
      break;
    case Given::remembered:
      write_bytes(remembered_file(), c.file(path));
      break;
  }
  if (!c.installed) fs::remove(install / "python/python.exe");
  const TreeState before = outside_the_workspace();

  // Ports of this test alone; the workstation range is tested where it is scanned.
  const test_support::PrivatePorts private_ports(10);
  auto port = start(private_ports.range());

  if (c.error) {
    ASSERT_FALSE(port) << "started on " << *port;
    EXPECT_EQ(port.error(), *c.error) << port.error().display();
    EXPECT_EQ(setup_root(), std::nullopt) << "the setup script ran";
  } else {
    ASSERT_TRUE(port) << port.error().display();
    EXPECT_GE(*port, private_ports.first());
    EXPECT_LE(*port, private_ports.last());
    const fs::path used = c.falls_back_to_default ? config / "workspace" : fs::path(path);
    EXPECT_EQ(setup_root(), used.string());
    EXPECT_EQ(read_bytes(used / "index.html"), PAGE);
    EXPECT_TRUE(fs::exists(used / "desktop-backend.log"));
  }
  if (c.given != Given::remembered) {
    EXPECT_EQ(read_bytes(remembered_file()), path);
  }
  EXPECT_LE(env.bytes_read[remembered_file().string()], LIMIT + 1);
  EXPECT_EQ(outside_the_workspace(), before);
}

const std::string QUOTED_NON_ASCII = "\xC3\xA9t\xC3\xA9 \"2026\" 'ws'";

INSTANTIATE_TEST_SUITE_P(
    OnDisk, HostileWorkspacePath,
    testing::Values(
        PathCase{
            .name = "spaces",
            .path =
                [](const fs::path& h) { return in_home(h, " my research/ws  with   spaces "); }},
        PathCase{.name = "quotes_and_backslashes",
                 .path =
                     [](const fs::path& h) {
                       return in_home(h, R"(ws "double" 'single' `back` \"escaped\" \ end\)");
                     }},
        PathCase{.name = "shell_syntax",
                 .path =
                     [](const fs::path& h) {
                       return in_home(h,
                                      "ws $(touch pwned) ; touch pwned2 & | > out * ? %TEMP% !x");
                     }},
        PathCase{.name = "non_ascii",
                 .path =
                     [](const fs::path& h) {
                       return in_home(h,
                                      "Donn\xC3\xA9"
                                      "es/\xE7\xA0\x94\xE7\xA9\xB6 \xCF\x89s/"
                                      "\xF0\x9F\x98\x80 ws \xE2\x80\xAE\xD8\xB9");
                     }},
        PathCase{.name = "non_ascii_and_quotes_in_the_variable",
                 .path = [](const fs::path& h) { return in_home(h, QUOTED_NON_ASCII); },
                 .given = Given::variable},
        PathCase{.name = "non_ascii_and_quotes_remembered_with_a_line_break",
                 .path = [](const fs::path& h) { return in_home(h, QUOTED_NON_ASCII); },
                 .given = Given::remembered,
                 .file = [](const std::string& p) { return p + "\r\n"; }},
        PathCase{.name = "4000_characters",
                 .path = [](const fs::path& h) { return long_path(h, 4000); }},
        PathCase{.name = "4000_characters_remembered",
                 .path = [](const fs::path& h) { return long_path(h, 4000); },
                 .given = Given::remembered},
        // Remembered files at the size limit and one byte beyond it.
        PathCase{.name = "path_then_white_space_up_to_the_limit",
                 .path = [](const fs::path& h) { return in_home(h, "ws"); },
                 .given = Given::remembered,
                 .file = [](const std::string& p) { return p + white_space(LIMIT - p.size()); }},
        PathCase{.name = "white_space_up_to_the_limit_then_the_path",
                 .path = [](const fs::path& h) { return in_home(h, "ws"); },
                 .given = Given::remembered,
                 .file = [](const std::string& p) { return white_space(LIMIT - p.size()) + p; }},
        PathCase{.name = "one_byte_beyond_the_limit_counts_as_absent",
                 .path = [](const fs::path& h) { return in_home(h, "ws"); },
                 .given = Given::remembered,
                 .file = [](const std::string& p) { return p + white_space(LIMIT + 1 - p.size()); },
                 .falls_back_to_default = true},
        PathCase{.name = "path_of_the_limit_cannot_reach_the_setup_script",
                 .path = [](const fs::path& h) { return path_of_length(h, LIMIT); },
                 .given = Given::remembered,
                 .error = platform::Error::system(E2BIG)},
        PathCase{.name = "path_of_the_limit_in_the_development_mode",
                 .path = [](const fs::path& h) { return path_of_length(h, LIMIT); },
                 .given = Given::remembered,
                 .installed = false,
                 .error = platform::Error::system(ENAMETOOLONG)},
        PathCase{.name = "white_space_of_the_limit_is_the_empty_path",
                 .path = [](const fs::path&) { return ""s; },
                 .given = Given::remembered,
                 .file = [](const std::string&) { return white_space(LIMIT); },
                 .error = platform::Error::message("Workspace path is empty.")},
        PathCase{.name = "not_utf8_in_its_last_byte_at_the_limit_counts_as_absent",
                 .path = [](const fs::path& h) { return in_home(h, "ws"); },
                 .given = Given::remembered,
                 .file =
                     [](const std::string& p) {
                       return p + std::string(LIMIT - p.size() - 1, 'x') + "\xFF";
                     },
                 .falls_back_to_default = true},
        PathCase{.name = "nul_byte_in_the_remembered_path",
                 .path = [](const fs::path& h) { return h.string() + "/ws\0/../../escaped"s; },
                 .given = Given::remembered,
                 .error = platform::Error::system(EINVAL)}),
    [](const auto& info) { return info.param.name; });

// A remembered file that is no regular file or far beyond the limit counts as absent: nothing
// blocks, and no more than the limit and one byte are read whatever the file is.
struct SpecialFileCase {
  std::string name;
  std::function<void(const fs::path& file)> make;
  friend void PrintTo(const SpecialFileCase& c, std::ostream* os) { *os << c.name; }
};

class RememberedFile : public GuardedInstallation,
                       public testing::WithParamInterface<SpecialFileCase> {};

TEST_P(RememberedFile, ThatIsNoRegularFileOrHugeCountsAsAbsent) {
  write_bytes(app / "index.html", PAGE);
  fs::create_directories(remembered_file().parent_path());
  GetParam().make(remembered_file());
  const TreeState before = outside_the_workspace();

  const auto launch =
      test_support::call_within(test_support::CALL_DEADLINE, [this] { return prepare(); });

  ASSERT_TRUE(launch.has_value()) << "the start still runs after "
                                  << test_support::CALL_DEADLINE.count() << " s";
  ASSERT_TRUE(*launch) << launch->error().display();
  EXPECT_EQ(setup_root(), (config / "workspace").string());
  EXPECT_LE(env.bytes_read[remembered_file().string()], LIMIT + 1);
  EXPECT_EQ(outside_the_workspace(), before);
}

INSTANTIATE_TEST_SUITE_P(
    OnDisk, RememberedFile,
    testing::Values(
        SpecialFileCase{"fifo",
                        [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
        SpecialFileCase{"link_to_an_endless_device",
                        [](const fs::path& file) { fs::create_symlink("/dev/zero", file); }},
        SpecialFileCase{"sparse_file_of_8_gib",
                        [](const fs::path& file) {
                          write_bytes(file, "/home/r/ws");
                          fs::resize_file(file, std::uintmax_t{8} << 30);
                        }}),
    [](const auto& info) { return info.param.name; });

class RememberedFileWritten : public GuardedInstallation {};

// An override is written into the remembered file; a FIFO there would hold the start until some
// reader opened it.
TEST_F(RememberedFileWritten, ThatIsAFifoEndsTheStartWithoutBlocking) {
  fs::create_directories(remembered_file().parent_path());
  ASSERT_EQ(::mkfifo(remembered_file().c_str(), 0600), 0);
  env.arguments.push_back("--workspace=" + workspace.string());

  const auto launch =
      test_support::call_within(test_support::CALL_DEADLINE, [this] { return prepare(); });

  ASSERT_TRUE(launch.has_value()) << "the start still runs after "
                                  << test_support::CALL_DEADLINE.count() << " s";
  ASSERT_FALSE(*launch);
  EXPECT_EQ(launch->error(), platform::Error::system(ENXIO)) << launch->error().display();
  EXPECT_EQ(setup_root(), std::nullopt) << "the setup script ran";
  EXPECT_TRUE(fs::is_fifo(remembered_file()));
}

}  // namespace

/*
 * Tests the POSIX file operations of the default environment: whole-file reads and writes, folder
 * creation, kind and existence queries, listing, copying, renaming, partial-copy cleanup, path
 * resolution and append handles. Calls that could block on a FIFO or device run through
 * call_within with CALL_DEADLINE, so a hang shows as a missing result instead of a stuck run.
 * After copies, partial_copies checks that no entry with PARTIAL_COPY_PREFIX remains. Two tests
 * fork: one stops a child mid-copy at a file-size limit to probe remove_partial_copy, the other
 * installs a seccomp filter so renameat2 fails with EINVAL.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>

#include "platform/env.hpp"
#include "platform/posix/file_descriptor.hpp"
#include "platform/posix/posix_file_handle.hpp"
#include "tests/support/call_within.hpp"
#include "tests/support/special_files.hpp"
#include "tests/support/temporary_folder.hpp"

namespace {

namespace fs = std::filesystem;
using platform::posix::FileDescriptor;
using test_support::CALL_DEADLINE;
using test_support::call_within;
using test_support::make_socket_file;
using test_support::mode_of;

// The names in the folder that a copy in progress is written under.
std::vector<std::string> partial_copies(const std::string& folder) {
  // Looks only at the folder's top level; an empty result means no copy left its temporary entry
  // there.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(platform::PARTIAL_COPY_PREFIX)) names.push_back(name);
  }
  return names;
}

// Each test gets a fresh TemporaryFolder, while env is the shared default environment.
class PosixFiles : public testing::Test {
 protected:
  platform::Env& env = platform::default_env();
  test_support::TemporaryFolder folder;

  void make_file(const std::string& path, const std::string& contents) {
    // Setup writes through std::ofstream in binary mode, so preparing files does not depend on the
    // code under test.
    std::ofstream(path, std::ios::binary) << contents;
  }
  // The copy on a thread of its own: whether it succeeded, nothing when it still runs.
  std::optional<bool> copy_within_deadline(const std::string& from, const std::string& to) {
    platform::Env& host = env;
    // The paths are captured by value and only the success bit of the copy is returned; Flush::no
    // skips syncing.
    return call_within(CALL_DEADLINE, [&host, from, to] {
      return host.copy_file(from, to, platform::Flush::no).has_value();
    });
  }
  std::string contents_of(const std::string& path) {
    // A failed read is recorded but still yields an empty string, so the caller's comparison also
    // reports the mismatch.
    auto read = env.read_whole_file(path);
    EXPECT_TRUE(read) << path;
    return read ? *read : std::string();
  }
};

TEST_F(PosixFiles, WriteFileCreatesOrTruncatesAndReadGivesTheBytesBack) {
  const std::string path = folder / "workspace-path.txt";
  // The explicit length 17 is the 15 visible characters plus the NUL and 0xFF bytes, which a
  // C-string constructor would cut off; the round trip must be byte-exact.
  const std::string bytes("long first text\0\xff", 17);
  ASSERT_TRUE(env.write_file(path, bytes));
  EXPECT_EQ(contents_of(path), bytes);
  // An empty write over the longer text must truncate to zero bytes, not leave the old tail.
  ASSERT_TRUE(env.write_file(path, ""));
  EXPECT_EQ(contents_of(path), "");
}

// Opening a FIFO for writing would wait for a reader that may never come (the remembered
// workspace path written into one held the start for good).
// workspace-path.txt and desktop-backend.log: both lie in folders of the user's.
TEST_F(PosixFiles, WritesIntoAFifoWithoutAReaderFailWithoutBlocking) {
  const std::string path = folder / "fifo";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  platform::Env& host = env;
  // Both opens are wrapped to return a Status, so a single loop checks each for the same failure.
  const std::map<std::string, std::function<platform::Status()>> opens = {
      {"write_file", [&host, path] { return host.write_file(path, "/home/r/ws"); }},
      {"open_append_file",
       [&host, path] {
         auto opened = host.open_append_file(path);
         return opened ? platform::Status() : platform::fail(opened.error());
       }},
  };
  for (const auto& [name, open] : opens) {
    // An empty optional means the open still waited at the deadline; that is checked before the
    // result is used.
    const auto written = call_within(CALL_DEADLINE, open);
    ASSERT_TRUE(written.has_value())
        << name << " still waits after " << CALL_DEADLINE.count() << " s";
    ASSERT_FALSE(*written) << name;
    // ENXIO is what a nonblocking POSIX open for writing reports on a FIFO that has no reader.
    EXPECT_EQ(written->error().code(), ENXIO) << name;
  }
  // A failed write must leave the FIFO itself in place rather than replace it with a regular file.
  EXPECT_TRUE(fs::is_fifo(path));
}

TEST_F(PosixFiles, ErrorsCarryTheSystemCodeAndText) {
  auto missing = env.read_whole_file(folder / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), ENOENT);
  // The display text is the system message followed by the numeric code in parentheses, ENOENT
  // being 2.
  EXPECT_EQ(missing.error().display(), "No such file or directory (os error 2)");
  auto into_missing_folder = env.write_file(folder / "no/such/file", "x");
  ASSERT_FALSE(into_missing_folder);
  EXPECT_EQ(into_missing_folder.error().code(), ENOENT);
  // Reading a folder fails with EISDIR instead of returning an empty text.
  EXPECT_EQ(env.read_whole_file(folder.text()).error().code(), EISDIR);
}

TEST_F(PosixFiles, ReadTextFileRefusesInvalidUtf8) {
  make_file(folder / "good", "C:\\Daten\\\xC3\xA9");
  // The first content is valid UTF-8 (a complete two-byte sequence at the end); the second ends in
  // a lone 0xFF byte, which is never valid UTF-8.
  make_file(folder / "bad", "/home/r/ws\xff");
  EXPECT_EQ(platform::read_text_file(env, folder / "good", 64).value(), "C:\\Daten\\\xC3\xA9");
  EXPECT_FALSE(platform::read_text_file(env, folder / "bad", 64));
  // Invalid text and a missing file both produce an empty result.
  EXPECT_FALSE(platform::read_text_file(env, folder / "missing", 64));
}

TEST_F(PosixFiles, OpenForReadingDeliversTheFileInBlocks) {
  // 100 000 bytes exceed 24 blocks of 4096 (98 304 bytes), so at least 25 reads return data before
  // the read of zero.
  const std::string bytes(100'000, 'x');
  make_file(folder / "big", bytes);
  auto file = env.open_for_reading(folder / "big");
  ASSERT_TRUE(file);
  std::string read;
  char block[4096];
  for (;;) {
    auto count = (*file)->read(block);
    ASSERT_TRUE(count);
    // A count of zero marks the end of the file; an error fails the test at the line above.
    if (*count == 0) break;
    read.append(block, *count);
  }
  EXPECT_EQ(read, bytes);
  EXPECT_FALSE(env.open_for_reading(folder / "missing"));
}

TEST_F(PosixFiles, CreateFolderTreeMakesEveryMissingParentAndAcceptsAnExistingFolder) {
  // The trailing slash must be accepted, and every one of a, b and c is created.
  const std::string deep = folder / "a/b/c/";
  ASSERT_TRUE(env.create_folder_tree(deep));
  EXPECT_TRUE(fs::is_directory(deep));
  // Calling again on an existing tree succeeds instead of failing with EEXIST.
  EXPECT_TRUE(env.create_folder_tree(deep));
  // A doubled slash counts as one separator.
  EXPECT_TRUE(env.create_folder_tree(folder / "a//b/d"));
  EXPECT_TRUE(fs::is_directory(folder / "a/b/d"));
}

TEST_F(PosixFiles, CreateFolderTreeFailsOverAFile) {
  make_file(folder / "file", "x");
  // A file at the final component gives EEXIST; a file in the middle of the path gives ENOTDIR.
  EXPECT_EQ(env.create_folder_tree(folder / "file").error().code(), EEXIST);
  EXPECT_EQ(env.create_folder_tree(folder / "file/sub").error().code(), ENOTDIR);
}

// An empty "--config-dir=" puts the remembered file, the logs and the web view's data in the
// current folder: the tree of "" is that folder, which exists.
TEST_F(PosixFiles, CreateFolderTreeOfTheEmptyPathSucceedsAndMakesNothing) {
  const auto previous = fs::current_path();
  // The working folder is process-wide, so it is restored before any check runs.
  fs::current_path(folder.path());
  auto created = env.create_folder_tree("");
  fs::current_path(previous);
  EXPECT_TRUE(created) << created.error().display();
  // Nothing may be created for the empty path.
  EXPECT_TRUE(fs::is_empty(folder.path()));
}

TEST_F(PosixFiles, FileKindTellsEveryKindWithAndWithoutFollowingLinks) {
  make_file(folder / "file", "x");
  fs::create_directory(folder / "dir");
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  make_socket_file(folder / "socket");
  fs::create_symlink(folder / "file", folder / "link-to-file");
  fs::create_symlink(folder / "dir", folder / "link-to-dir");
  fs::create_symlink("/dev/null", folder / "link-to-device");
  fs::create_symlink(folder / "gone", folder / "dangling");
  using platform::FileKind;
  struct Case {
    const char* name;
    // followed is the result when links are resolved, not_followed the result for the entry
    // itself; the fifo, socket and device all count as special.
    std::optional<FileKind> followed;  // nothing: the query fails
    std::optional<FileKind> not_followed;
  };
  const Case cases[] = {
      {"file", FileKind::regular_file, FileKind::regular_file},
      {"dir", FileKind::folder, FileKind::folder},
      {"fifo", FileKind::special, FileKind::special},
      {"socket", FileKind::special, FileKind::special},
      {"link-to-file", FileKind::regular_file, FileKind::link},
      {"link-to-dir", FileKind::folder, FileKind::link},
      {"link-to-device", FileKind::special, FileKind::link},
      {"dangling", std::nullopt, FileKind::link},
      {"missing", std::nullopt, std::nullopt},
  };
  // Turns the Result into an optional so that a failure and a kind compare against the table in
  // one expectation.
  const auto kind = [](const platform::Result<FileKind>& result) -> std::optional<FileKind> {
    if (result) return *result;
    return std::nullopt;
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kind(env.file_kind(folder / c.name, platform::Links::followed)), c.followed)
        << c.name;
    EXPECT_EQ(kind(env.file_kind(folder / c.name, platform::Links::not_followed)), c.not_followed)
        << c.name;
  }
  // The missing entry must fail with ENOENT in particular, not merely fail.
  EXPECT_EQ(env.file_kind(folder / "missing", platform::Links::followed).error().code(), ENOENT);
}

// Opening a FIFO for reading would wait for a writer, reading a device may never end: both reads
// refuse whatever is not a regular file, at once.
TEST_F(PosixFiles, ReadsRefuseEverythingButRegularFilesWithoutBlocking) {
  make_file(folder / "file", "bytes");
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  make_socket_file(folder / "socket");
  // /dev/zero is a character device whose reads never reach an end of file, so the read must be
  // refused before it starts.
  fs::create_symlink("/dev/zero", folder / "endless");
  fs::create_symlink(folder / "fifo", folder / "link-to-fifo");
  fs::create_symlink(folder / "file", folder / "link-to-file");
  // link-to-file is left out here because it must stay readable, as checked at the end.
  for (const char* name : {"fifo", "socket", "endless", "link-to-fifo"}) {
    platform::Env& host = env;
    const std::string path = folder / name;
    const auto read = call_within(CALL_DEADLINE, [&host, path] {
      // Both read paths run inside the same deadline call, and both must fail.
      return std::pair(host.read_whole_file(path).has_value(),
                       host.open_for_reading(path).has_value());
    });
    ASSERT_TRUE(read.has_value()) << name << ": still reading after " << CALL_DEADLINE.count()
                                  << " s";
    EXPECT_EQ(*read, std::pair(false, false)) << name;
  }
  // A refused non-regular file reports EINVAL.
  EXPECT_EQ(env.read_whole_file(folder / "fifo").error().code(), EINVAL);
  EXPECT_EQ(contents_of(folder / "link-to-file"), "bytes");
}

TEST_F(PosixFiles, ExistenceQueriesFollowLinks) {
  make_file(folder / "file", "x");
  fs::create_directory(folder / "dir");
  fs::create_symlink(folder / "dir", folder / "link-to-dir");
  fs::create_symlink(folder / "file", folder / "link-to-file");
  fs::create_symlink(folder / "gone", folder / "dangling");
  // Both queries follow links: a dangling link counts as absent, and a link to a folder exists but
  // is no file.
  struct Case {
    const char* name;
    bool exists;
    bool is_file;
  };
  const Case cases[] = {
      {"file", true, true},         {"dir", true, false},       {"link-to-dir", true, false},
      {"link-to-file", true, true}, {"dangling", false, false}, {"missing", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(env.path_exists(folder / c.name), c.exists) << c.name;
    EXPECT_EQ(env.is_existing_file(folder / c.name), c.is_file) << c.name;
  }
}

// A link to a folder is listed as no folder, so is_folder reflects the entry itself, not what it
// points to.
TEST_F(PosixFiles, ListFolderMarksOnlyRealFoldersAsFolders) {
  make_file(folder / "index.html", "x");
  fs::create_directory(folder / "scripts");
  fs::create_symlink(folder / "scripts", folder / "link-to-scripts");
  fs::create_symlink(folder / "index.html", folder / "link-to-index");
  fs::create_symlink(folder / "gone", folder / "dangling");
  auto listed = env.list_folder(folder.text());
  ASSERT_TRUE(listed);
  std::map<std::string, bool> entries;
  // The map would hide a name listed twice, so the count is compared separately below; any extra
  // name, such as "." or "..", breaks the map comparison.
  for (const auto& entry : *listed) entries[entry.name] = entry.is_folder;
  const std::map<std::string, bool> expected = {{"index.html", false},
                                                {"scripts", true},
                                                {"link-to-scripts", false},
                                                {"link-to-index", false},
                                                {"dangling", false}};
  EXPECT_EQ(entries, expected);
  EXPECT_EQ(listed->size(), expected.size());
}

TEST_F(PosixFiles, ListFolderFailsOnAMissingFolderOrAFile) {
  make_file(folder / "file", "x");
  EXPECT_EQ(env.list_folder(folder / "missing").error().code(), ENOENT);
  EXPECT_EQ(env.list_folder(folder / "file").error().code(), ENOTDIR);
}

TEST_F(PosixFiles, CopyFileReplacesTheDestinationAndKeepsTheMode) {
  make_file(folder / "source.py", "print('new')\n");
  ::chmod((folder / "source.py").c_str(), 0750);
  make_file(folder / "destination.py", "a much longer old text that must go away entirely\n");
  // Both flush modes write over the same destination; the second round replaces the result of the
  // first.
  for (const platform::Flush flush : {platform::Flush::no, platform::Flush::before_rename}) {
    ASSERT_TRUE(env.copy_file(folder / "source.py", folder / "destination.py", flush));
    EXPECT_EQ(contents_of(folder / "destination.py"), "print('new')\n");
    // The mode 0750 comes from the source, not from the old destination or a default.
    EXPECT_EQ(mode_of(folder / "destination.py"), 0750u);
  }
  ASSERT_TRUE(env.copy_file(folder / "source.py", folder / "fresh.py", platform::Flush::no));
  EXPECT_EQ(contents_of(folder / "fresh.py"), "print('new')\n");
  EXPECT_EQ(mode_of(folder / "fresh.py"), 0750u);
  // No temporary entry from either copy may remain in the folder.
  EXPECT_TRUE(partial_copies(folder.path()).empty());
}

TEST_F(PosixFiles, CopyFileOntoItselfThroughAHardLinkKeepsTheContents) {
  make_file(folder / "app.js", "let kept = true;\n");
  fs::create_hard_link(folder / "app.js", folder / "same.js");
  // Source and destination share one inode, so a copy that truncated the destination before
  // reading would lose the bytes under both names.
  ASSERT_TRUE(env.copy_file(folder / "app.js", folder / "same.js", platform::Flush::no));
  EXPECT_EQ(contents_of(folder / "same.js"), "let kept = true;\n");
  EXPECT_EQ(contents_of(folder / "app.js"), "let kept = true;\n");
}

// Whatever stands at the destination is replaced as an entry: what a link points to, and the
// other name of a hard link, keep their bytes and mode.
TEST_F(PosixFiles, CopyFileReplacesLinksAndSpecialFilesInsteadOfWritingThroughThem) {
  make_file(folder / "source.js", "release");
  ::chmod((folder / "source.js").c_str(), 0644);
  fs::create_directories(folder / "outside/folder");
  make_file(folder / "outside/own.js", "the user's own copy");
  ::chmod((folder / "outside/own.js").c_str(), 0600);
  make_file(folder / "outside/hard.js", "another name of this file");
  ::chmod((folder / "outside/hard.js").c_str(), 0640);
  make_file(folder / "outside/folder/kept.txt", "inside the folder");
  // ws holds one destination of each kind; outside holds what the links and the hard link reach,
  // to prove none of it is written.
  fs::create_directory(folder / "ws");
  fs::create_symlink(folder / "outside/own.js", folder / "ws/symlink.js");
  fs::create_symlink("../outside/own.js", folder / "ws/relative.js");
  fs::create_hard_link(folder / "outside/hard.js", folder / "ws/hard.js");
  fs::create_symlink(folder / "outside/made-by-nobody.js", folder / "ws/dangling.js");
  fs::create_symlink(folder / "outside/folder", folder / "ws/folder.js");
  ASSERT_EQ(::mkfifo((folder / "ws/fifo.js").c_str(), 0600), 0);
  make_socket_file(folder / "ws/socket.js");
  fs::create_symlink("/dev/null", folder / "ws/device.js");

  // The fifo destination must not block, and each link or special entry must be replaced by a
  // regular file.
  for (const char* name : {"symlink.js", "relative.js", "hard.js", "dangling.js", "folder.js",
                           "fifo.js", "socket.js", "device.js"}) {
    const std::string to = folder / (std::string("ws/") + name);
    const auto copied = copy_within_deadline(folder / "source.js", to);
    ASSERT_TRUE(copied.has_value())
        << name << ": still copying after " << CALL_DEADLINE.count() << " s";
    EXPECT_TRUE(*copied) << name;
    // symlink_status examines the entry itself, so a surviving link would fail here even if its
    // target held the right bytes.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(to))) << name;
    EXPECT_EQ(contents_of(to), "release") << name;
    EXPECT_EQ(mode_of(to), 0644u) << name;
  }
  EXPECT_EQ(contents_of(folder / "outside/own.js"), "the user's own copy");
  EXPECT_EQ(mode_of(folder / "outside/own.js"), 0600u);
  // The other name of the hard link keeps its bytes and mode 0640, so the copy replaced the entry
  // instead of writing into the shared inode.
  EXPECT_EQ(contents_of(folder / "outside/hard.js"), "another name of this file");
  EXPECT_EQ(mode_of(folder / "outside/hard.js"), 0640u);
  // Following the dangling link would have created this file.
  EXPECT_FALSE(fs::exists(folder / "outside/made-by-nobody.js"));
  EXPECT_EQ(contents_of(folder / "outside/folder/kept.txt"), "inside the folder");
  // The linked folder still holds only kept.txt, so nothing was copied into it.
  EXPECT_EQ(
      std::distance(fs::directory_iterator(folder / "outside/folder"), fs::directory_iterator()),
      1);
  EXPECT_TRUE(partial_copies(folder / "ws").empty());
}

TEST_F(PosixFiles, CopyFileRefusesASourceThatIsNoRegularFileWithoutBlocking) {
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", folder / "endless");
  make_file(folder / "destination", "old");
  // A FIFO would wait for a writer and /dev/zero never ends, so both must be refused at once.
  for (const char* name : {"fifo", "endless"}) {
    const auto copied = copy_within_deadline(folder / name, folder / "destination");
    ASSERT_TRUE(copied.has_value())
        << name << ": still copying after " << CALL_DEADLINE.count() << " s";
    EXPECT_FALSE(*copied) << name;
  }
  // A refused source leaves the old destination untouched.
  EXPECT_EQ(contents_of(folder / "destination"), "old");
  EXPECT_TRUE(partial_copies(folder.path()).empty());
}

TEST_F(PosixFiles, CopyFileFailsForMissingSourceAndFoldersAndLeavesNothing) {
  fs::create_directory(folder / "dir");
  make_file(folder / "file", "x");
  // A missing source gives ENOENT and a folder as source gives EISDIR, and neither leaves anything
  // at x.
  EXPECT_EQ(env.copy_file(folder / "missing", folder / "x", platform::Flush::no).error().code(),
            ENOENT);
  EXPECT_EQ(env.copy_file(folder / "dir", folder / "x", platform::Flush::no).error().code(),
            EISDIR);
  EXPECT_FALSE(env.path_exists(folder / "x"));
  // A real folder as destination is refused with EISDIR, unlike a link to a folder, which is
  // replaced.
  EXPECT_EQ(env.copy_file(folder / "file", folder / "dir", platform::Flush::no).error().code(),
            EISDIR);
  // A missing parent folder is not created; the copy fails with ENOENT.
  EXPECT_EQ(
      env.copy_file(folder / "file", folder / "no/such/x", platform::Flush::no).error().code(),
      ENOENT);
  EXPECT_TRUE(partial_copies(folder.path()).empty());
  EXPECT_TRUE(fs::is_empty(folder / "dir"));
}

// A write that fails half-way (here: beyond the file size limit) leaves the old bytes in place
// and no partial copy behind.
TEST_F(PosixFiles, CopyFileThatFailsWhileWritingKeepsTheOldFile) {
  // 64 KiB (65 536 bytes) is far past the 1000-byte limit set below, so the write fails part-way.
  make_file(folder / "big.js", std::string(64 * 1024, 'n'));
  make_file(folder / "app.js", "the old release");
  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  // Writing past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process; ignoring it
  // makes the write fail with EFBIG instead.
  const auto previous_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = previous;
  limited.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  // The limit and the handler are restored right after the copy and before any assertion can
  // return early.
  auto copied = env.copy_file(folder / "big.js", folder / "app.js", platform::Flush::no);
  ::setrlimit(RLIMIT_FSIZE, &previous);
  ::signal(SIGXFSZ, previous_handler);

  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().code(), EFBIG);
  EXPECT_EQ(contents_of(folder / "app.js"), "the old release");
  EXPECT_TRUE(partial_copies(folder.path()).empty());
}

// Stops in the signal that a write beyond the file-size limit raises: in the middle of a copy,
// with its partial copy made and partly written.
void stop_at_the_size_limit(int) {
  ::raise(SIGSTOP);
}

// Ends a child that a failed assertion left behind (stopped or not) and reaps it.
struct ChildEnder {
  // Zero or a negative value means there is nothing to end; the test sets zero once it has reaped
  // the child itself.
  pid_t pid;
  ~ChildEnder() {
    // SIGKILL ends even a stopped child, and waitpid then reaps it.
    if (pid > 0 && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
  }
};

TEST_F(PosixFiles, APartialCopyIsKeptFromAnotherSyncsCleanupWhileItsCopyWrites) {
  make_file(folder / "big.js", std::string(64 * 1024, 'n'));
  platform::Env& host = env;
  const std::string at = folder.text();
  // The child copies under a 1000-byte limit and stops inside the SIGXFSZ handler, while the
  // parent inspects the folder meanwhile.
  ChildEnder child{::fork()};
  if (child.pid == 0) {
    rlimit limited{};
    ::getrlimit(RLIMIT_FSIZE, &limited);
    limited.rlim_cur = 1000;
    ::signal(SIGXFSZ, stop_at_the_size_limit);
    ::setrlimit(RLIMIT_FSIZE, &limited);
    // Exit status 0 only when the copy, continued after the stop, fails with EFBIG.
    auto copied = host.copy_file(at + "/big.js", at + "/app.js", platform::Flush::no);
    ::_exit(!copied && copied.error().code() == EFBIG ? 0 : 1);
  }
  ASSERT_GT(child.pid, 0);
  int status = 0;
  // WUNTRACED makes waitpid return when the child stops, not only when it ends.
  ASSERT_EQ(::waitpid(child.pid, &status, WUNTRACED), child.pid);
  ASSERT_TRUE(WIFSTOPPED(status)) << "the copy ended without reaching the limit: " << status;
  const auto partial = partial_copies(at);
  // While the child is stopped, exactly one partial copy exists.
  ASSERT_EQ(partial.size(), 1u);

  // The partial copy still being written must be refused: false, and the entry stays.
  EXPECT_EQ(env.remove_partial_copy(folder / partial.front()), false);
  EXPECT_EQ(partial_copies(at), partial);

  ::kill(child.pid, SIGCONT);
  ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
  // Cleared so that ChildEnder does not signal a process id that has already been reaped.
  child.pid = 0;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // After its failure, the child's copy removed its own partial copy.
  EXPECT_TRUE(partial_copies(at).empty());
}

TEST_F(PosixFiles, RenamePathReplacesAnExistingFile) {
  make_file(folder / "old.html", "retired");
  make_file(folder / "target.html", "earlier");
  ASSERT_TRUE(env.rename_path(folder / "old.html", folder / "target.html"));
  EXPECT_EQ(contents_of(folder / "target.html"), "retired");
  EXPECT_FALSE(env.path_exists(folder / "old.html"));
  // A second rename finds its source gone and fails with ENOENT.
  EXPECT_EQ(env.rename_path(folder / "old.html", folder / "x").error().code(), ENOENT);
}

TEST_F(PosixFiles, RenameIfAbsentMovesOnlyOntoAFreeName) {
  make_file(folder / "page.html", "to retire");
  make_file(folder / "taken.html", "retired before");
  fs::create_directory(folder / "taken-by-a-folder");
  fs::create_symlink(folder / "gone", folder / "taken-by-a-dangling-link");
  // A taken name yields a successful result holding false, not an error; a dangling link counts as
  // taken.
  for (const char* taken : {"taken.html", "taken-by-a-folder", "taken-by-a-dangling-link"}) {
    auto moved = env.rename_path_if_absent(folder / "page.html", folder / taken);
    ASSERT_TRUE(moved) << taken << ": " << moved.error().display();
    EXPECT_FALSE(*moved) << taken;
  }
  EXPECT_EQ(contents_of(folder / "page.html"), "to retire");
  EXPECT_EQ(contents_of(folder / "taken.html"), "retired before");
  EXPECT_EQ(fs::read_symlink(folder / "taken-by-a-dangling-link"), folder / "gone");

  auto moved = env.rename_path_if_absent(folder / "page.html", folder / "free.html");
  ASSERT_TRUE(moved);
  EXPECT_TRUE(*moved);
  EXPECT_EQ(contents_of(folder / "free.html"), "to retire");
  EXPECT_FALSE(fs::exists(folder / "page.html"));
  // A missing source is an error, not a plain false.
  EXPECT_EQ(env.rename_path_if_absent(folder / "page.html", folder / "x").error().code(), ENOENT);
}

#if defined(__x86_64__)
// The filter checks this audit architecture value first, because system call numbers differ
// between architectures.
constexpr std::uint32_t SYSCALL_ARCH = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t SYSCALL_ARCH = AUDIT_ARCH_AARCH64;
#endif

// The body's status, run in a child whose renameat2 fails with EINVAL as on a file system that
// lacks RENAME_NOREPLACE; -1 when the child did not exit by itself.
int in_child_without_renameat2(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Load the architecture; on a mismatch fall through to ALLOW, on a match skip one instruction,
    // load the call number, return EINVAL for renameat2 and allow every other call.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYSCALL_ARCH, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    // The program length is the seven instructions above.
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    // PR_SET_NO_NEW_PRIVS must be set before an unprivileged process may install a filter; either
    // failure exits with 100.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
      ::_exit(100);
    }
    ::_exit(body());
  }
  int status = 0;
  // -1 covers a failed fork, a failed wait and a child ended by a signal.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Without the flag the move is a second name and the first one's removal: it still never
// replaces anything, and a link is moved as itself.
TEST_F(PosixFiles, RenameIfAbsentWithoutTheNoReplaceFlagStillMovesOnlyOntoAFreeName) {
  make_file(folder / "page.html", "to retire");
  make_file(folder / "taken.html", "retired before");
  fs::create_directory(folder / "taken-by-a-folder");
  fs::create_symlink(folder / "gone", folder / "taken-by-a-dangling-link");
  make_file(folder / "own.js", "the user's own copy");
  fs::create_symlink(folder / "own.js", folder / "link.js");
  fs::create_directory(folder / "retired");
  platform::Env& host = env;
  const std::string at = folder.text();
  const int failed_step = in_child_without_renameat2([&host, at] {
    // Step 1 first proves the filter is in force: a direct renameat2 with RENAME_NOREPLACE must
    // fail with EINVAL.
    if (::renameat2(AT_FDCWD, (at + "/page.html").c_str(), AT_FDCWD, (at + "/x").c_str(),
                    RENAME_NOREPLACE) == 0 ||
        errno != EINVAL) {
      return 1;
    }
    // Steps 2 to 4 are the three taken names; each must give a successful false.
    int step = 2;
    for (const char* taken : {"taken.html", "taken-by-a-folder", "taken-by-a-dangling-link"}) {
      auto moved = host.rename_path_if_absent(at + "/page.html", at + "/" + taken);
      if (!moved || *moved) return step;
      ++step;
    }
    auto moved = host.rename_path_if_absent(at + "/page.html", at + "/free.html");
    if (!moved || !*moved) return 5;
    // Step 6 moves a link into another folder; the checks below require the link itself to arrive,
    // still pointing at own.js.
    auto link_moved = host.rename_path_if_absent(at + "/link.js", at + "/retired/link.js");
    if (!link_moved || !*link_moved) return 6;
    return 0;
  });

  ASSERT_EQ(failed_step, 0) << "1: renameat2 still ran, 2-4: a taken name, 5: a free name, "
                               "6: a link, 100: no filter";
  EXPECT_EQ(contents_of(folder / "taken.html"), "retired before");
  EXPECT_EQ(fs::read_symlink(folder / "taken-by-a-dangling-link"), folder / "gone");
  EXPECT_EQ(contents_of(folder / "free.html"), "to retire");
  // symlink_status is used so that a leftover link at the old name would still count as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "page.html")));
  ASSERT_TRUE(fs::is_symlink(folder / "retired/link.js"));
  EXPECT_EQ(fs::read_symlink(folder / "retired/link.js"), folder / "own.js");
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "link.js")));
  EXPECT_EQ(contents_of(folder / "own.js"), "the user's own copy");
}

TEST_F(PosixFiles, RemovePartialCopyRemovesOnlyARegularFileThatNoCopyWrites) {
  make_file(folder / "left", "x");
  make_file(folder / "written", "being copied");
  make_file(folder / "target", "kept");
  fs::create_symlink(folder / "target", folder / "link");
  fs::create_directory(folder / "dir");
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  // What a copy of another process holds while it writes: the lock of its own open file.
  const FileDescriptor writer(::open((folder / "written").c_str(), O_RDONLY | O_CLOEXEC));
  // The exclusive lock stays held until writer is destroyed at the end of the test.
  ASSERT_EQ(::flock(writer.get(), LOCK_EX), 0);

  // An unlocked regular file is removed, and the call reports true.
  EXPECT_EQ(env.remove_partial_copy(folder / "left"), true);
  EXPECT_FALSE(fs::exists(folder / "left"));
  // The locked file, the link, the folder and the FIFO each give false without error and stay in
  // place.
  for (const char* kept : {"written", "link", "dir", "fifo"}) {
    EXPECT_EQ(env.remove_partial_copy(folder / kept), false) << kept;
    EXPECT_TRUE(fs::exists(fs::symlink_status(folder / kept))) << kept;
  }
  EXPECT_EQ(contents_of(folder / "target"), "kept");
  // A missing entry is an ENOENT error, not false.
  EXPECT_EQ(env.remove_partial_copy(folder / "missing").error().code(), ENOENT);
}

TEST_F(PosixFiles, CanonicalizePathResolvesLinksAndDots) {
  fs::create_directories(folder / "real/ws");
  fs::create_symlink(folder / "real", folder / "link");
  // ".", "..", the trailing slash and the link are all resolved to the real folder.
  EXPECT_EQ(env.canonicalize_path(folder / "link/./ws/../ws/").value(), folder / "real/ws");
  EXPECT_EQ(env.canonicalize_path(folder / "missing").error().code(), ENOENT);
  // The empty path fails with ENOENT here, unlike create_folder_tree, which accepts it.
  EXPECT_EQ(env.canonicalize_path("").error().code(), ENOENT);
}

TEST_F(PosixFiles, CanonicalizePathResolvesARelativePathAgainstTheCurrentFolder) {
  fs::create_directory(folder / "ws");
  const auto previous = fs::current_path();
  // Both queries run while the working folder is changed, and it is restored before the checks.
  fs::current_path(folder.text());
  auto canonical = env.canonicalize_path("ws");
  auto current = env.current_folder();
  fs::current_path(previous);
  EXPECT_EQ(canonical.value(), folder / "ws");
  EXPECT_EQ(current.value(), folder.text());
}

// Writes the text whole through the handle's descriptor, as a child's output does.
void write_through(platform::FileHandle& handle, std::string_view text) {
  // The raw descriptor is needed to write with ::write, bypassing the handle's own interface.
  auto* posix = dynamic_cast<platform::posix::PosixFileHandle*>(&handle);
  ASSERT_NE(posix, nullptr);
  ASSERT_EQ(::write(posix->descriptor(), text.data(), text.size()),
            static_cast<ssize_t>(text.size()));
}

TEST_F(PosixFiles, AppendFileNeverTruncatesAndItsDuplicateWritesToTheSameFile) {
  const std::string log = folder / "desktop-backend.log";
  make_file(log, "first run\n");
  auto handle = env.open_append_file(log);
  ASSERT_TRUE(handle);
  auto second = (*handle)->duplicate();
  ASSERT_TRUE(second);
  // Opening for appending must not truncate the earlier run's text.
  EXPECT_EQ(contents_of(log), "first run\n");
  // Both handles add at the end, in the order written, over what another writer added meanwhile.
  write_through(**handle, "standard error\n");
  write_through(**second, "standard output\n");
  // The write after this one lands behind the other writer's line, so the handle appends at the
  // current end, not at an offset it remembered.
  std::ofstream(log, std::ios::app) << "another writer\n";
  write_through(**handle, "standard error again\n");
  EXPECT_EQ(contents_of(log),
            "first run\nstandard error\nstandard output\nanother writer\nstandard error again\n");
  // Opening does not create a missing parent folder.
  EXPECT_FALSE(env.open_append_file(folder / "missing/x.log"));
}

// What a reader takes in from the log's FIFO, the children write as to a file: a write waits for
// room rather than failing.
TEST_F(PosixFiles, AppendFileToAFifoWithAReaderWritesWithoutGivingUp) {
  const std::string path = folder / "desktop-backend.log";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // The reader opens without blocking, so no writer has to exist yet; once a reader is present,
  // opening for writing succeeds.
  const FileDescriptor reader(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reader.valid());
  auto handle = env.open_append_file(path);
  ASSERT_TRUE(handle) << handle.error().display();
  auto* posix = dynamic_cast<platform::posix::PosixFileHandle*>(handle->get());
  ASSERT_NE(posix, nullptr);
  // O_NONBLOCK must be cleared on the writing descriptor, so that a full pipe makes a write wait
  // instead of failing.
  EXPECT_EQ(::fcntl(posix->descriptor(), F_GETFL) & O_NONBLOCK, 0);
}

TEST_F(PosixFiles, ExecutableFolderIsTheFolderOfTheRunningProgram) {
  // /proc/self/exe links to the running program's file, whose parent must match executable_folder.
  const auto program = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(env.executable_folder().value(), program.parent_path().string());
}

}  // namespace

/*
 * Checks on Linux that the environment's descriptor-holding operations leave no descriptors
 * behind, by listing /proc/self/fd around each use. One test warms up with a single round, then
 * requires twenty more rounds to leave the set unchanged. The other requires every descriptor
 * opened since a baseline to carry FD_CLOEXEC.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "platform/env.hpp"
#include "tests/support/temporary_folder.hpp"

namespace {

using namespace std::chrono_literals;

// Entries starting with a dot are "." and ".."; the descriptor of the listing itself is erased, so
// only descriptors open before the call remain.
std::set<int> open_descriptors() {
  std::set<int> found;
  DIR* folder = ::opendir("/proc/self/fd");
  while (const dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] != '.') found.insert(std::atoi(entry->d_name));
  }
  found.erase(::dirfd(folder));
  ::closedir(folder);
  return found;
}

class PosixDescriptors : public testing::Test {
 protected:
  platform::Env& env = platform::default_env();
  test_support::TemporaryFolder folder;

  // One of each kind of thing that holds a descriptor.
  void use_everything_once() {
    const std::string file = folder / "file";
    ASSERT_TRUE(env.write_file(file, "x"));
    ASSERT_TRUE(env.read_whole_file(file));
    ASSERT_TRUE(env.open_for_reading(file));
    ASSERT_TRUE(env.list_folder(folder.text()));
    ASSERT_TRUE(env.copy_file(file, folder / "copy"));
    ASSERT_TRUE(env.known_folder(platform::KnownFolder::documents));
    auto log = env.open_append_file(folder / "log");
    ASSERT_TRUE(log);
    platform::ChildSpec spec;
    spec.program = "/bin/true";
    ASSERT_TRUE(env.run_child_to_completion(spec));
    ASSERT_TRUE(env.start_child(spec, **log, **log));
    auto listener = env.bind_loopback_listener("127.0.0.1", 0);
    ASSERT_TRUE(listener);
  }
};

TEST_F(PosixDescriptors, NothingIsLeftOpenAfterRepeatedUse) {
  // The warm-up round runs before the baseline, so descriptors opened once and then kept are not
  // counted as leaks.
  use_everything_once();
  const auto before = open_descriptors();
  for (int i = 0; i < 20; ++i) use_everything_once();
  EXPECT_EQ(open_descriptors(), before);
}

TEST_F(PosixDescriptors, EveryDescriptorTheEnvHoldsIsCloseOnExec) {
  const auto before = open_descriptors();
  auto log = env.open_append_file(folder / "log");
  auto copy = (*log)->duplicate();
  ASSERT_TRUE(env.write_file(folder / "file", "x"));
  auto file = env.open_for_reading(folder / "file");
  auto listener = env.bind_loopback_listener("127.0.0.1", 0);
  ASSERT_TRUE(log && copy && file && listener);
  int checked = 0;
  for (int fd : open_descriptors()) {
    if (before.count(fd) != 0) continue;
    ++checked;
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd;
  }
  // Four new descriptors are expected: the log, its duplicate, the reader and the listener; the
  // one write_file used must already be closed.
  EXPECT_EQ(checked, 4);
}

}  // namespace

/*
 * Tests the fatal error report: its text, the per-thread name and closing line it uses, the status
 * 101 it ends with, and that writing to standard error survives a closed pipe.
 */
#include "platform/fatal.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

#include <thread>

#include "tests/support/extended_regex.hpp"

namespace {

#ifndef _WIN32
// Standard error becomes a pipe that nobody reads, with SIGPIPE at its default; the descriptor
// of the earlier standard error is returned.
int standard_error_to_a_closed_pipe() {
  // With SIGPIPE at its default, a write to a pipe whose read end is closed would kill the
  // process, so the tests below show that the code under test avoids such a death.
  signal(SIGPIPE, SIG_DFL);
  int ends[2];
  if (pipe(ends) != 0) _exit(2);
  close(ends[0]);
  const int saved = dup(STDERR_FILENO);
  dup2(ends[1], STDERR_FILENO);
  return saved;
}
#endif

TEST(FatalErrorReport, NamesTheThreadThePositionAndTheMessage) {
  // Captured on this line, so the expected position is this test's own file and line.
  const auto where = platform::SourceLocation::current();
  const std::string expected = std::string("thread 'main' panicked at ") + where.file_name() + ":" +
                               std::to_string(where.line()) + ":\nUnable to start: no display\n";
  EXPECT_EQ(platform::fatal_error_report("main", "Unable to start: no display", where), expected);
}

TEST(ThreadName, IsKeptPerThreadAndUnnamedByDefault) {
  std::string seen_by_new_thread;
  platform::set_current_thread_name("main");
  // A thread started afterwards does not inherit the name.
  std::thread([&] { seen_by_new_thread = platform::current_thread_name(); }).join();
  EXPECT_EQ(seen_by_new_thread, "<unnamed>");
  EXPECT_EQ(platform::current_thread_name(), "main");
}

TEST(FatalErrorDeathTest, WritesOneReportAndEndsWithStatus101) {
  // The anchors show that the death-test child writes exactly one report and nothing else.
  EXPECT_EXIT(
      {
        platform::set_current_thread_name("context creation");
        platform::fatal_error("Failed to setup app: boom");
      },
      testing::ExitedWithCode(101),
      test_support::ContainsExtendedRegex(
          "^thread 'context creation' panicked at [^\n]*fatal_test\\.cpp:[0-9]+:\n"
          "Failed to setup app: boom\n$"));
}

// The epilogue set in the other thread must not appear; only the failing thread's own closing line
// follows the message.
TEST(FatalErrorDeathTest, ThreadEpilogueFollowsThatThreadsReportOnly) {
  EXPECT_EXIT(
      {
        platform::set_fatal_error_epilogue("closing line\n");
        std::thread([] { platform::set_fatal_error_epilogue("other thread's line\n"); }).join();
        platform::fatal_error("boom");
      },
      testing::ExitedWithCode(101), "\nboom\nclosing line\n$");
}

// POSIX pipes and SIGPIPE; the Windows build has its own closed-pipe tests.
#ifndef _WIN32
TEST(FatalErrorDeathTest, EndsWith101WhenStandardErrorIsAClosedPipe) {
  // The empty pattern accepts any output; what counts is ending with 101 rather than by SIGPIPE.
  EXPECT_EXIT(
      {
        standard_error_to_a_closed_pipe();
        platform::fatal_error("nobody reads this");
      },
      testing::ExitedWithCode(101), "");
}

// The first write is lost quietly; after standard error is restored, the second write arrives
// alone.
TEST(WriteStandardErrorDeathTest, IgnoresAClosedPipeWithoutSigpipe) {
  EXPECT_EXIT(
      {
        const int saved = standard_error_to_a_closed_pipe();
        platform::write_standard_error("lost\n");
        dup2(saved, STDERR_FILENO);
        platform::write_standard_error("still here\n");
        platform::exit_process(7);
      },
      testing::ExitedWithCode(7), "^still here\n$");
}
#endif

}  // namespace

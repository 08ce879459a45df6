/*
 * Tests how the platform environment starts child processes on POSIX. run_child_to_completion runs
 * a child with input from /dev/null and returns its status with both streams captured. start_child
 * writes both streams to given files and returns a handle; poll_exit on that handle reports the
 * end, and releasing the handle must leave no zombie. The cases cover exact arguments and
 * environment, the working folder, start errors, inherited descriptors, sessions, signal state and
 * reaping, mostly through /bin/sh and python3 scripts.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/env.hpp"
#include "tests/support/files.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temporary_folder.hpp"
#include "tests/support/wait.hpp"

namespace {

using platform::ChildSpec;
using platform::ExitStatus;
using test_support::process_state;
using test_support::read_file;
using test_support::wait_until;

// The script runs under sh -c; the 'sh' word becomes $0, so the extra arguments arrive as $1
// onward.
ChildSpec shell(const std::string& script, std::vector<std::string> arguments = {}) {
  ChildSpec spec;
  spec.program = "/bin/sh";
  spec.arguments = {"-c", script, "sh"};
  spec.arguments.insert(spec.arguments.end(), arguments.begin(), arguments.end());
  return spec;
}

ChildSpec python(const std::string& script) {
  ChildSpec spec;
  spec.program = "/usr/bin/python3";
  spec.arguments = {"-c", script};
  return spec;
}

// Prints the descriptors from 3 to 1023 that fstat accepts, so '[]' means the child holds only the
// standard three.
const char* const list_open_descriptors =
    "import os\n"
    "found = []\n"
    "for fd in range(3, 1024):\n"
    "    try:\n"
    "        os.fstat(fd)\n"
    "        found.append(fd)\n"
    "    except OSError:\n"
    "        pass\n"
    "print(found)\n";

// Prints True when the child leads its own session.
const char* const report_session = "import os; print(os.getsid(0) == os.getpid())";

// Waits until the process is gone; the failure names the state it was last seen in.
testing::AssertionResult reaped(std::int64_t pid) {
  return test_support::wait_for_value(
      "process " + std::to_string(pid) + " to be reaped", [pid] { return process_state(pid); },
      [](std::optional<char> state) { return !state; });
}

class PosixChildren : public testing::Test {
 protected:
  platform::Env& env = platform::default_env();
  test_support::TemporaryFolder folder;

  // On a start failure, the expectation fails with the error's text and a default CompletedChild
  // comes back, so the test can go on.
  platform::CompletedChild run(const ChildSpec& spec) {
    auto completed = env.run_child_to_completion(spec);
    EXPECT_TRUE(completed) << (completed ? "" : completed.error().display());
    return completed ? *completed : platform::CompletedChild{};
  }

  // Starts the child with both outputs appended to `log`; the status once it ends.
  ExitStatus start_and_wait(const ChildSpec& spec, const std::string& log) {
    auto error = env.open_append_file(log);
    EXPECT_TRUE(error);
    // The output handle duplicates the append handle, so both streams go to the same log in the
    // order they are written.
    auto output = (*error)->duplicate();
    auto child = env.start_child(spec, **output, **error);
    EXPECT_TRUE(child) << (child ? "" : child.error().display());
    if (!child) return {};
    std::optional<ExitStatus> status;
    EXPECT_TRUE(wait_until("the child to end", [&] {
      auto polled = (*child)->poll_exit();
      EXPECT_TRUE(polled);
      // A failed poll counts as not yet ended, so wait_until keeps polling until its limit.
      status = polled ? *polled : std::nullopt;
      return status.has_value();
    }));
    return status.value_or(ExitStatus{});
  }
};

TEST_F(PosixChildren, RunToCompletionCapturesBothStreamsAndTheStatus) {
  struct Case {
    const char* script;
    ExitStatus status;
    const char* output;
    const char* error;
  };
  const Case cases[] = {
      {"printf out; printf err >&2", {ExitStatus::Kind::exited, 0}, "out", "err"},
      {"printf 'failed\\n' >&2; exit 2", {ExitStatus::Kind::exited, 2}, "", "failed\n"},
      {"exit 255", {ExitStatus::Kind::exited, 255}, "", ""},
      {"printf partial; kill -9 $$", {ExitStatus::Kind::signaled, 9}, "partial", ""},
      {"kill -TERM $$", {ExitStatus::Kind::signaled, 15}, "", ""},
  };
  for (const auto& c : cases) {
    const auto completed = run(shell(c.script));
    EXPECT_EQ(completed.status, c.status) << c.script;
    EXPECT_EQ(completed.standard_output, c.output) << c.script;
    EXPECT_EQ(completed.standard_error, c.error) << c.script;
  }
}

TEST_F(PosixChildren, TenMegabytesOnEachStreamDoNotStall) {
  // 10485760 bytes is 10 MiB per stream, written to standard error first; a reader that drained
  // one stream before the other would block once the other pipe filled.
  const auto completed = run(shell(
      "head -c 10485760 /dev/zero | tr '\\0' e >&2; head -c 10485760 /dev/zero | tr '\\0' o"));
  EXPECT_TRUE(completed.status.success());
  EXPECT_EQ(completed.standard_output, std::string(10485760, 'o'));
  EXPECT_EQ(completed.standard_error, std::string(10485760, 'e'));
}

TEST_F(PosixChildren, RunToCompletionGivesTheNullDeviceAsInput) {
  EXPECT_EQ(run(shell("readlink /proc/self/fd/0")).standard_output, "/dev/null\n");
  // cat reads the null device and ends at once with status 0.
  EXPECT_EQ(run(shell("cat")).status, (ExitStatus{ExitStatus::Kind::exited, 0}));
}

TEST_F(PosixChildren, ArgumentsArriveAsTheExactBytes) {
  // Empty, spaced and non-UTF-8 arguments each arrive as one argument with their bytes unchanged.
  const auto completed = run(shell("printf '%s|' \"$@\"", {"a", "", "b c", "\xff\x01", "--x="}));
  EXPECT_EQ(completed.standard_output, "a||b c|\xff\x01|--x=|");
}

TEST_F(PosixChildren, EnvironmentAdditionsReplaceInheritedVariables) {
  ::setenv("MIRELTON_WORKSPACE", "/inherited/override", 1);
  ::setenv("BELVORIN_TEST_KEPT", "kept value", 1);
  ChildSpec spec = shell("env");
  spec.environment_additions = {{"MIRELTON_PORT", "8093"}, {"MIRELTON_WORKSPACE", "/home/r/ws"}};
  const auto completed = run(spec);
  ::unsetenv("MIRELTON_WORKSPACE");
  ::unsetenv("BELVORIN_TEST_KEPT");
  std::istringstream lines(completed.standard_output);
  std::vector<std::string> workspace_lines;
  bool kept = false;
  bool port = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("MIRELTON_WORKSPACE=")) workspace_lines.push_back(line);
    kept = kept || line == "BELVORIN_TEST_KEPT=kept value";
    port = port || line == "MIRELTON_PORT=8093";
  }
  // An addition with an inherited name must appear once, with the added value, while the other
  // inherited variables stay.
  EXPECT_EQ(workspace_lines, std::vector<std::string>{"MIRELTON_WORKSPACE=/home/r/ws"});
  EXPECT_TRUE(kept);
  EXPECT_TRUE(port);
}

TEST_F(PosixChildren, WorkingFolderIsTheChildsAndARelativeProgramIsTheShells) {
  std::filesystem::create_directories(folder / "installation/bin");
  std::filesystem::create_directory(folder / "ws");
  const std::string script = folder / "installation/bin/where.sh";
  std::ofstream(script) << "#!/bin/sh\npwd -P\n";
  ::chmod(script.c_str(), 0755);
  const auto previous = std::filesystem::current_path();
  // The relative program is found from this process's folder, while the child runs in its own
  // working folder, which pwd -P prints.
  std::filesystem::current_path(folder / "installation");
  ChildSpec spec;
  spec.program = "bin/where.sh";
  spec.working_folder = folder / "ws";
  const auto completed = run(spec);
  std::filesystem::current_path(previous);
  EXPECT_EQ(completed.standard_output, folder / "ws" + "\n");
}

TEST_F(PosixChildren, StartFailuresAreErrors) {
  ChildSpec missing_program;
  missing_program.program = folder / "python/python.exe";
  // A missing program and a missing working folder both come back as ENOENT errors rather than as
  // a child status.
  EXPECT_EQ(env.run_child_to_completion(missing_program).error().code(), ENOENT);
  ChildSpec missing_folder = shell("true");
  missing_folder.working_folder = folder / "missing";
  EXPECT_EQ(env.run_child_to_completion(missing_folder).error().code(), ENOENT);
  auto log = env.open_append_file(folder / "log");
  EXPECT_EQ(env.start_child(missing_program, **log, **log).error().code(), ENOENT);
}

TEST_F(PosixChildren, ChildrenInheritNoDescriptorBeyondTheStandardThree) {
  // Descriptors that a careless library could have left inheritable.
  const int inheritable = ::open("/dev/null", O_RDONLY);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // Both ways of starting must leave the open descriptor and the pipe ends behind.
  EXPECT_EQ(run(python(list_open_descriptors)).standard_output, "[]\n");
  const std::string log = folder / "log";
  EXPECT_TRUE(start_and_wait(python(list_open_descriptors), log).success());
  EXPECT_EQ(read_file(log), "[]\n");
  ::close(inheritable);
  ::close(ends[0]);
  ::close(ends[1]);
}

TEST_F(PosixChildren, ChildrenStartInANewSession) {
  EXPECT_EQ(run(python(report_session)).standard_output, "True\n");
  const std::string log = folder / "log";
  EXPECT_TRUE(start_and_wait(python(report_session), log).success());
  EXPECT_EQ(read_file(log), "True\n");
}

TEST_F(PosixChildren, ChildrenGetDefaultSignalDispositionsAndAnEmptyMask) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous_pipe {};
  struct sigaction previous_interrupt {};
  ::sigaction(SIGPIPE, &ignore, &previous_pipe);
  ::sigaction(SIGINT, &ignore, &previous_interrupt);
  sigset_t blocked;
  sigset_t previous_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  // The parent ignores SIGPIPE and SIGINT and blocks SIGUSR1 here, then restores all three after
  // the run, so a child that inherited them would show it.
  pthread_sigmask(SIG_BLOCK, &blocked, &previous_mask);
  // exec makes grep replace the shell, so /proc/self is the started child's own process.
  const auto completed = run(shell("exec grep -E '^Sig(Blk|Ign)' /proc/self/status"));
  pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  ::sigaction(SIGPIPE, &previous_pipe, nullptr);
  ::sigaction(SIGINT, &previous_interrupt, nullptr);
  std::istringstream lines(completed.standard_output);
  std::string blocked_line;
  std::string ignored_line;
  std::getline(lines, blocked_line);
  std::getline(lines, ignored_line);
  EXPECT_EQ(blocked_line, "SigBlk:\t0000000000000000");
  ASSERT_TRUE(ignored_line.starts_with("SigIgn:\t")) << ignored_line;
  // The C library's own two real-time signals stay ignored in a spawned child, which every
  // program linked with it takes back at its start; the standard signals must all be default.
  const auto ignored = std::stoull(ignored_line.substr(8), nullptr, 16);
  EXPECT_EQ(ignored & 0x7FFFFFFFu, 0u) << ignored_line;
}

TEST_F(PosixChildren, StartedChildWritesToTheLogHandlesAfterWhatWasThere) {
  const std::string log = folder / "desktop-backend.log";
  // The log already holds a line, so each child's output must follow it rather than overwrite it.
  std::ofstream(log) << "earlier server\n";
  EXPECT_TRUE(start_and_wait(shell("echo out; echo err >&2"), log).success());
  EXPECT_TRUE(start_and_wait(shell("echo again"), log).success());
  EXPECT_EQ(read_file(log), "earlier server\nout\nerr\nagain\n");
}

TEST_F(PosixChildren, StartedChildInheritsTheShellsInput) {
  char own[256] = {};
  // Leaves room for a terminator in the zeroed buffer; when this process has no input, the child
  // is expected to print 'closed' as well.
  const ssize_t length = ::readlink("/proc/self/fd/0", own, sizeof own - 1);
  const std::string log = folder / "log";
  EXPECT_TRUE(start_and_wait(shell("readlink /proc/self/fd/0 || echo closed"), log).success());
  EXPECT_EQ(read_file(log), (length > 0 ? std::string(own) : std::string("closed")) + "\n");
}

TEST_F(PosixChildren, PollExitReportsASignalAndStaysTheSame) {
  auto log = env.open_append_file(folder / "log");
  auto child = env.start_child(shell("kill -KILL $$"), **log, **log);
  ASSERT_TRUE(child);
  std::optional<ExitStatus> status;
  ASSERT_TRUE(wait_until("the child to end",
                         [&] { return (status = (*child)->poll_exit().value()).has_value(); }));
  EXPECT_EQ(*status, (ExitStatus{ExitStatus::Kind::signaled, 9}));
  // A second poll after the end returns the same status again.
  EXPECT_EQ((*child)->poll_exit().value(), status);
}

TEST_F(PosixChildren, AReleasedChildKeepsRunningAndLeavesNoZombie) {
  const std::string fifo = folder / "go";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto log = env.open_append_file(folder / "log");
  auto child = env.start_child(shell("read line < \"$1\"; echo ended", {fifo}), **log, **log);
  ASSERT_TRUE(child);
  const std::int64_t pid = (*child)->process_id();
  EXPECT_EQ((*child)->poll_exit().value(), std::nullopt);
  // Releases the handle while the child still waits on the fifo; the child must keep running and
  // must not become a zombie.
  child->reset();
  ASSERT_TRUE(process_state(pid).has_value());
  EXPECT_NE(process_state(pid), 'Z');
  // Opening blocks until the child has the fifo open; then the child reads and ends.
  std::ofstream(fifo) << "go\n";
  // After it ends, the released child must not linger as a zombie.
  EXPECT_TRUE(reaped(pid));
  EXPECT_EQ(read_file(folder / "log"), "ended\n");
}

TEST_F(PosixChildren, AChildReleasedAfterItEndedIsReapedAtOnce) {
  auto log = env.open_append_file(folder / "log");
  auto child = env.start_child(shell("exit 4"), **log, **log);
  ASSERT_TRUE(child);
  const std::int64_t pid = (*child)->process_id();
  ASSERT_TRUE(
      wait_until("the child to end", [&] { return (*child)->poll_exit().value().has_value(); }));
  EXPECT_EQ(process_state(pid), 'Z');  // looked at, not reaped, while the shell holds it
  // Releasing the handle of a child that has already ended reaps it.
  child->reset();
  EXPECT_TRUE(reaped(pid));
}

}  // namespace

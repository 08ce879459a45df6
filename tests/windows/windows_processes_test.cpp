/*
 * Tests how the Win32 Env builds command lines and runs child processes, using a separate test
 * child whose first argument selects what it does, such as echoing arguments, exiting with a code,
 * crashing or printing variables. run_child_to_completion waits for the end and returns both
 * captured output streams with the exit status. start_child instead gives the child two file
 * handles the test opened, returns a Child that is polled with poll_exit, and the test reads the
 * file afterwards. Each test compares what the child reports with what was passed in.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "platform/env.hpp"
#include "platform/exit_status.hpp"
#include "platform/path_rules.hpp"
#include "platform/windows/command_line.hpp"
#include "platform/windows/wide_text.hpp"
#include "platform/windows/win32.hpp"
#include "tests/support/temporary_folder.hpp"
#include "tests/support/wait.hpp"
#include "tests/windows/windows_test_support.hpp"

namespace {

using test_support::TemporaryFolder;
using windows_test::split_at_nul;
using windows_test::test_child_path;

// Every test here uses the one shared Env.
platform::Env& env() {
  return platform::default_env();
}

// A spec for the test child; the first argument selects its behaviour.
platform::ChildSpec child(std::vector<std::string> arguments) {
  platform::ChildSpec spec;
  spec.program = test_child_path();
  spec.arguments = std::move(arguments);
  return spec;
}

// The texts that the quoting must carry: blanks, quotes, backslashes before quotes and at the
// end, empty arguments, non-ASCII text.
const std::vector<std::string> hard_arguments = {
    "plain",
    "",
    "with space",
    "tab\there",
    "quote\"inside",
    "\"",
    "trailing\\",
    "C:\\Work Space\\",
    "C:\\Work Space\\\\",
    "back\\\\\"slash quote",
    "\\\\server\\share\\",
    "C:\\Données de l'équipe\\\"Belvorin\" ✓ 研究\\",
    "new\nline",
};

TEST(WindowsCommandLine, TheSystemSplitGivesEveryArgumentBack) {
  std::vector<std::wstring> wide;
  // value() throws on invalid UTF-8, so every hard argument must be valid UTF-8.
  for (const auto& argument : hard_arguments)
    wide.push_back(platform::windows::to_wide(argument).value());
  const std::wstring line =
      platform::windows::build_command_line(L"C:\\Program Files\\Belvorin\\python.exe", wide);
  int count = 0;
  // The system's own splitter decides the round trip; its result is one allocation, freed with
  // LocalFree.
  wchar_t** const split = CommandLineToArgvW(line.c_str(), &count);
  ASSERT_NE(split, nullptr);
  // One entry for the program plus one for each argument.
  ASSERT_EQ(count, static_cast<int>(wide.size()) + 1);
  EXPECT_EQ(std::wstring(split[0]), L"C:\\Program Files\\Belvorin\\python.exe");
  for (std::size_t i = 0; i < wide.size(); ++i) EXPECT_EQ(split[i + 1], wide[i]) << i;
  LocalFree(split);
}

TEST(WindowsCommandLine, QuotesOnlyWhatNeedsIt) {
  struct Case {
    std::wstring argument;
    std::wstring quoted;
  };
  // Backslashes double only before a quote or the closing quote: "a\b\" needs no quotes and stays
  // as is; "a b\" is quoted, so its trailing backslash doubles; in "a\"b" the backslash doubles
  // and the quote becomes \".
  for (const Case& c : {Case{L"plain", L"plain"}, Case{L"a\\b\\", L"a\\b\\"}, Case{L"", L"\"\""},
                        Case{L"a b\\", L"\"a b\\\\\""}, Case{L"a\"b", L"\"a\\\"b\""},
                        Case{L"a\\\"b", L"\"a\\\\\\\"b\""}}) {
    EXPECT_EQ(platform::windows::quote_argument(c.argument), c.quoted);
  }
}

TEST(WindowsChildProcess, ArgumentsReachTheChildUnchanged) {
  std::vector<std::string> arguments = {"arguments"};
  // "arguments" tells the child to send the remaining arguments back.
  arguments.insert(arguments.end(), hard_arguments.begin(), hard_arguments.end());
  const auto completed = env().run_child_to_completion(child(arguments));
  ASSERT_TRUE(completed) << completed.error().display();
  EXPECT_TRUE(completed->status.success());
  // The child's output is split at NUL bytes and must equal the list, empty argument and newline
  // included.
  EXPECT_EQ(split_at_nul(completed->standard_output), hard_arguments);
}

TEST(WindowsChildProcess, ExitCodesAreTheFull32Bits) {
  struct Case {
    std::string code;
    std::uint32_t expected;
    std::string text;
  };
  // Codes up to 0x7fffffff print in decimal; 0xC0000005 and 0xffffffff print in hex, so the first
  // argument of each case is the text the child is given.
  for (const Case& c : {Case{"0", 0, "exit code: 0"}, Case{"1", 1, "exit code: 1"},
                        Case{"0x7fffffff", 0x7FFFFFFF, "exit code: 2147483647"},
                        Case{"0xC0000005", 0xC0000005, "exit code: 0xc0000005"},
                        Case{"0xffffffff", 0xFFFFFFFF, "exit code: 0xffffffff"}}) {
    const auto completed = env().run_child_to_completion(child({"exit", c.code}));
    ASSERT_TRUE(completed) << completed.error().display();
    // The full unsigned 32-bit value, with no truncation or sign change.
    EXPECT_EQ(completed->status,
              (platform::ExitStatus{platform::ExitStatus::Kind::exited, c.expected}));
    EXPECT_EQ(platform::exit_status_text(completed->status), c.text);
  }
}

TEST(WindowsChildProcess, AnAccessViolationEndsWithItsExceptionCode) {
  const auto completed = env().run_child_to_completion(child({"crash"}));
  ASSERT_TRUE(completed) << completed.error().display();
  // The crash shows up as its exception code, in the same place as an exit code.
  EXPECT_EQ(completed->status.code, 0xC0000005u);
  EXPECT_EQ(platform::exit_status_text(completed->status), "exit code: 0xc0000005");
}

TEST(WindowsChildProcess, StandardInputIsTheNullDevice) {
  const auto completed = env().run_child_to_completion(child({"read-input"}));
  ASSERT_TRUE(completed) << completed.error().display();
  // The child prints how many bytes it read; "0" means its input ended at once.
  EXPECT_EQ(completed->standard_output, "0");
}

TEST(WindowsChildProcess, LargeOutputOnBothStreamsDoesNotStall) {
  // 3 MiB on each stream; reading one pipe only after the other ends would leave the child blocked
  // on the full one.
  const std::size_t size = 3 * 1024 * 1024;
  const auto completed = env().run_child_to_completion(child({"flood", std::to_string(size)}));
  ASSERT_TRUE(completed) << completed.error().display();
  EXPECT_EQ(completed->standard_output, std::string(size, 'x'));
  EXPECT_EQ(completed->standard_error, std::string(size, 'x'));
}

TEST(WindowsChildProcess, StandardErrorIsCapturedAsItCame) {
  const auto completed = env().run_child_to_completion(child({"error", "boom: Ünïcode\r\n"}));
  ASSERT_TRUE(completed);
  // The "error" mode ends with code 3.
  EXPECT_EQ(completed->status.code, 3u);
  // Bytes arrive unchanged: CRLF is not translated and UTF-8 stays as written.
  EXPECT_EQ(completed->standard_error, "boom: Ünïcode\r\n");
  EXPECT_EQ(completed->standard_output, "");
}

TEST(WindowsChildProcess, AdditionsReplaceInheritedVariablesWhateverTheirCase) {
  SetEnvironmentVariableW(L"MIRELTON_WORKSPACE", L"C:\\old override");
  SetEnvironmentVariableW(L"BELVORIN_KEPT", L"kept");
  auto spec = child({"environment", "MIRELTON_WORKSPACE", "mirelton_port", "BELVORIN_KEPT"});
  // Addition names differ in case from the inherited names and from the names the child asks for.
  spec.environment_additions = {{"Mirelton_Port", "8092"},
                                {"MIRELTON_WORKSPACE", "C:\\Users\\ré\\ws"}};
  const auto completed = env().run_child_to_completion(spec);
  ASSERT_TRUE(completed) << completed.error().display();
  // The child prints each asked name as given with the value it found: the addition replaced the
  // inherited workspace, mirelton_port matched Mirelton_Port, and the unrelated variable was
  // inherited.
  EXPECT_EQ(completed->standard_output,
            "MIRELTON_WORKSPACE=C:\\Users\\ré\\ws\nmirelton_port=8092\nBELVORIN_KEPT=kept\n");

  auto count = child({"environment-count", "MIRELTON_WORKSPACE"});
  count.environment_additions = {{"mirelton_workspace", "x"}};
  // Only one entry for the name reaches the child, so the addition replaced the inherited one
  // instead of adding a second.
  EXPECT_EQ(env().run_child_to_completion(count).value().standard_output, "1");
  // The test removes the variables it set, so later tests do not inherit them.
  SetEnvironmentVariableW(L"MIRELTON_WORKSPACE", nullptr);
  SetEnvironmentVariableW(L"BELVORIN_KEPT", nullptr);
}

TEST(WindowsChildProcess, RunsInTheGivenWorkingFolder) {
  TemporaryFolder scratch;
  // The folder name has a space and non-ASCII text.
  ASSERT_TRUE(env().create_folder_tree(scratch / "Work Space ✓"));
  auto spec = child({"folder"});
  spec.working_folder = scratch / "Work Space ✓";
  const auto completed = env().run_child_to_completion(spec);
  ASSERT_TRUE(completed) << completed.error().display();
  // Compared with Windows path rules, since the child may report case or separators differently.
  EXPECT_TRUE(
      platform::windows_path::paths_equal(completed->standard_output, scratch / "Work Space ✓"))
      << completed->standard_output;
}

TEST(WindowsChildProcess, AMissingProgramIsASystemError) {
  TemporaryFolder scratch;
  platform::ChildSpec spec;
  // Nothing exists at this path inside the fresh scratch folder.
  spec.program = scratch / "python/python.exe";
  const auto completed = env().run_child_to_completion(spec);
  ASSERT_FALSE(completed);
  EXPECT_EQ(completed.error().kind(), platform::ErrorKind::system);
  // The error carries the nonzero system code.
  EXPECT_NE(completed.error().code(), 0);
}

// Waits for the child's end by polling; nothing when a poll fails or the wait runs out.
std::optional<platform::ExitStatus> wait_for_exit(platform::Child& running) {
  // The predicate stops on a failed poll or on an exit status; EXPECT_TRUE records a wait that
  // runs out.
  std::optional<platform::ExitStatus> status;
  bool failed = false;
  EXPECT_TRUE(test_support::wait_until("the child to end", [&] {
    const auto polled = running.poll_exit();
    failed = !polled;
    if (polled) status = *polled;
    return failed || status.has_value();
  }));
  return failed ? std::nullopt : status;
}

TEST(WindowsStartedChild, BothStreamsAreAppendedToTheLog) {
  TemporaryFolder scratch;
  const std::string log = scratch / "desktop-backend.log";
  // The log already holds text, so it shows whether output is appended or overwrites.
  ASSERT_TRUE(env().write_file(log, "earlier server\n"));
  auto error_handle = env().open_append_file(log);
  ASSERT_TRUE(error_handle);
  // A duplicate handle serves as standard output, so both streams append to the same file.
  auto output_handle = (*error_handle)->duplicate();
  ASSERT_TRUE(output_handle);
  auto started = env().start_child(child({"report-id"}), **output_handle, **error_handle);
  ASSERT_TRUE(started) << started.error().display();
  // The test's own handles are closed right after the start; the child's writes must still reach
  // the log.
  output_handle->reset();
  error_handle->reset();
  const auto status = wait_for_exit(**started);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
  // The child writes its process id, then "done", after the earlier line.
  EXPECT_EQ(env().read_whole_file(log).value(),
            "earlier server\n" + std::to_string((*started)->process_id()) + "done");
}

TEST(WindowsStartedChild, InheritsNoUnrelatedInheritableHandle) {
  TemporaryFolder scratch;
  auto log = env().open_append_file(scratch / "log");
  ASSERT_TRUE(log);
  // Held open, and inheritable, while the child starts.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // Created inheritable before the start, so only the start's own handle rules keep it from the
  // child.
  const HANDLE unrelated = CreateEventW(&inheritable, TRUE, FALSE, nullptr);
  ASSERT_NE(unrelated, nullptr);
  // The handle value is passed to the child as decimal text.
  const auto value = std::to_string(reinterpret_cast<std::uintptr_t>(unrelated));
  auto started = env().start_child(child({"handle", value}), **log, **log);
  // Closed in this process right after the start; the child writes "closed" when the value is not
  // an open handle in its own process.
  CloseHandle(unrelated);
  ASSERT_TRUE(started) << started.error().display();
  const auto status = wait_for_exit(**started);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
  EXPECT_EQ(env().read_whole_file(scratch / "log").value(), "closed");
}

TEST(WindowsStartedChild, PollReportsNothingWhileRunningAndTheCodeAtTheEnd) {
  TemporaryFolder scratch;
  auto log = env().open_append_file(scratch / "log");
  ASSERT_TRUE(log);
  // The child waits for its standard input, which stays open until the test closes it.
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inheritable, 0));
  // The write end is not inherited; if the child held a copy, closing it here would never end the
  // child's input.
  SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
  const HANDLE own_input = GetStdHandle(STD_INPUT_HANDLE);
  // The child takes this process's standard input, swapped to the pipe around the start and
  // restored afterwards.
  SetStdHandle(STD_INPUT_HANDLE, read_end);
  auto started = env().start_child(child({"read-input"}), **log, **log);
  SetStdHandle(STD_INPUT_HANDLE, own_input);
  // The child has started, so this process no longer needs its read end.
  CloseHandle(read_end);
  ASSERT_TRUE(started) << started.error().display();
  const auto running = (*started)->poll_exit();
  ASSERT_TRUE(running);
  // A successful poll with no status means the child is still running.
  EXPECT_FALSE(running->has_value());
  DWORD written = 0;
  WriteFile(write_end, "four", 4, &written, nullptr);
  // Four bytes, then closing the write end ends the child's input, so it writes "4" and exits.
  CloseHandle(write_end);
  const auto status = wait_for_exit(**started);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
  EXPECT_EQ(env().read_whole_file(scratch / "log").value(), "4");
}

}  // namespace

/*
 * Checks the Win32 platform::Env and its helper functions against the running system: folders,
 * command line, environment variables and blocks, UTF-16/UTF-8 conversion, error texts, path
 * rules, clocks, threads and the fatal exit. Most tests call the shared Env from default_env() and
 * compare its results with direct Win32 calls made by the test itself, such as
 * SetEnvironmentVariableW or GetThreadDescription. The environment tests change this process's own
 * variables, which later readers of the same names in this process also see.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>

#include "platform/env.hpp"
#include "platform/fatal.hpp"
#include "platform/path_rules.hpp"
#include "platform/windows/environment_block.hpp"
#include "platform/windows/wide_text.hpp"
#include "platform/windows/win32.hpp"

namespace {

using namespace std::chrono_literals;

// Every test here uses the one shared Env that default_env() returns.
platform::Env& env() {
  return platform::default_env();
}

TEST(WindowsKnownFolders, AreExistingAbsoluteFolders) {
  for (const auto folder :
       {platform::KnownFolder::documents, platform::KnownFolder::roaming_app_data,
        platform::KnownFolder::local_app_data}) {
    const auto path = env().known_folder(folder);
    ASSERT_TRUE(path);
    // An absolute drive path: at least "X:\" plus one more character, with ':' and '\' at
    // positions 1 and 2.
    EXPECT_TRUE(path->size() > 3 && (*path)[1] == ':' && (*path)[2] == '\\') << *path;
    EXPECT_TRUE(env().path_exists(*path)) << *path;
    // The folder exists but is not a file.
    EXPECT_FALSE(env().is_existing_file(*path)) << *path;
  }
  // Roaming and local app data must be distinct folders.
  EXPECT_NE(env().known_folder(platform::KnownFolder::roaming_app_data),
            env().known_folder(platform::KnownFolder::local_app_data));
}

TEST(WindowsProcessInfo, ExecutableFolderHoldsTheRunningProgram) {
  const auto folder = env().executable_folder();
  ASSERT_TRUE(folder);
  // The folder is recognised by finding this test binary in it, so the check depends on the
  // binary's name.
  EXPECT_TRUE(env().is_existing_file(*folder + "\\windows_platform_tests.exe")) << *folder;
  // value() throws if current_folder failed, which fails the test.
  EXPECT_TRUE(env().path_exists(env().current_folder().value()));
}

TEST(WindowsProcessInfo, TheOwnCommandLineStartsWithTheProgram) {
  const auto arguments = env().command_line_arguments();
  ASSERT_FALSE(arguments.empty());
  EXPECT_TRUE(arguments[0].ends_with("windows_platform_tests.exe")) << arguments[0];
}

TEST(WindowsEnvironment, AnEmptyValueIsSetAndAMissingOneIsNot) {
  SetEnvironmentVariableW(L"BELVORIN_EMPTY", L"");
  SetEnvironmentVariableW(L"BELVORIN_TEXT", L"C:\\Données\\ws");
  SetEnvironmentVariableW(L"BELVORIN_MISSING", nullptr);
  // An empty value reads back as an empty string, distinct from std::nullopt for a variable that
  // was removed.
  EXPECT_EQ(env().read_environment_variable("BELVORIN_EMPTY"), std::optional<std::string>(""));
  // Asked for in lowercase, the uppercase variable is still found, since Windows variable names
  // ignore case; the accented value comes back as UTF-8.
  EXPECT_EQ(env().read_environment_variable("belvorin_text"),
            std::optional<std::string>("C:\\Données\\ws"));
  EXPECT_EQ(env().read_environment_variable("BELVORIN_MISSING"), std::nullopt);
  const std::wstring long_value(5000, L'v');
  SetEnvironmentVariableW(L"BELVORIN_LONG", long_value.c_str());
  // A value of 5000 characters must come back whole.
  EXPECT_EQ(env().read_environment_variable("BELVORIN_LONG"), std::string(5000, 'v'));
}

TEST(WindowsEnvironmentBlock, ReplacesByNameWithoutCaseAndSortsWithoutCase) {
  // The addition MIRELTON_PORT replaces the inherited mirelton_port whatever its case, and the new
  // MIRELTON_WORKSPACE is added; the result is sorted without case, with "=C:" first because '='
  // sorts before letters.
  const std::wstring block = platform::windows::build_environment_block(
      {L"=C:=C:\\work", L"Path=C:\\Windows", L"mirelton_port=1", L"ALPHA=a"},
      {{L"MIRELTON_PORT", L"8091"}, {L"MIRELTON_WORKSPACE", L"C:\\ws"}});
  constexpr wchar_t expected[] =
      L"=C:=C:\\work\0ALPHA=a\0MIRELTON_PORT=8091\0MIRELTON_WORKSPACE=C:\\ws\0"
      L"Path=C:\\Windows\0";  // the literal's own NUL ends the block
  // std::size counts the literal's terminating NUL, so the expected string ends in two NULs: one
  // closing the last entry, one closing the block.
  EXPECT_EQ(block, std::wstring(expected, std::size(expected)));
  // With no entries at all the block is still two NULs.
  EXPECT_EQ(platform::windows::build_environment_block({}, {}), std::wstring(2, L'\0'));
}

TEST(WindowsText, UnpairedSurrogatesBecomeReplacementCharacters) {
  struct Case {
    std::wstring utf16;
    std::string utf8;
  };
  // A valid pair 0xD83D 0xDE00 becomes one four-byte UTF-8 character; a lone high surrogate, a
  // low-before-high pair, or a high surrogate at the end each become U+FFFD.
  for (const Case& c : {Case{L"C:\\ws", "C:\\ws"}, Case{L"d\u00e9j\u00e0", "déjà"},
                        Case{std::wstring{L'a', wchar_t(0xD83D), wchar_t(0xDE00)}, "a😀"},
                        Case{std::wstring{L'a', wchar_t(0xD800), L'b'}, "a\uFFFDb"},
                        Case{std::wstring{wchar_t(0xDC00), wchar_t(0xD800)}, "\uFFFD\uFFFD"},
                        Case{std::wstring{L'x', wchar_t(0xDBFF)}, "x\uFFFD"}}) {
    EXPECT_EQ(platform::windows::from_wide_lossy(c.utf16), c.utf8);
  }
  EXPECT_EQ(platform::windows::to_wide("Données").value(), L"Donn\u00e9es");
  // to_wide refuses bytes that are not valid UTF-8.
  EXPECT_FALSE(platform::windows::to_wide("bad \xff byte"));
  // The length 10 keeps the embedded NUL, which to_wide also refuses.
  EXPECT_FALSE(platform::windows::to_wide(std::string("nul\0inside", 10)));
}

TEST(WindowsErrors, SystemTextsComeFromTheSystemTable) {
  const auto error = platform::Error::system(ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(error.text().empty());
  // The system message must have its trailing newline removed.
  EXPECT_NE(error.text().back(), '\n');
  // display() appends the numeric code, which is 2 for ERROR_FILE_NOT_FOUND.
  EXPECT_TRUE(error.display().ends_with(" (os error 2)")) << error.display();
  EXPECT_FALSE(platform::system_error_text(WSAECONNREFUSED).empty());
}

TEST(WindowsPaths, TheNativeFlavourIsTheWindowsOne) {
  // Windows rules treat '/' and '\' alike, ignore drive letter case, "." segments and a trailing
  // separator; other case differences and the "\\?\" prefix still make paths differ.
  EXPECT_TRUE(platform::native_path::paths_equal("C:/Data/ws/", "c:\\Data\\.\\ws"));
  EXPECT_FALSE(platform::native_path::paths_equal("C:\\data\\ws", "C:\\Data\\ws"));
  EXPECT_FALSE(platform::native_path::paths_equal("\\\\?\\C:\\Data\\ws", "C:\\Data\\ws"));
  // No separator is added after a root that already ends in one, and '/' inside the second part is
  // kept as given.
  EXPECT_EQ(platform::native_path::join("C:\\", "desktop-backend.log"), "C:\\desktop-backend.log");
  EXPECT_EQ(platform::native_path::join("C:\\ws", "python/python.exe"),
            "C:\\ws\\python/python.exe");
}

TEST(WindowsClocks, SystemTimeIsInHundredNanosecondStepsAndNearTheCRuntimeClock) {
  // The Env clock is read between two time() calls; time() truncates to seconds, so the bounds
  // allow one second either way.
  const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));
  const std::int64_t now = env().unix_time_now_nanoseconds();
  const std::int64_t after = static_cast<std::int64_t>(std::time(nullptr));
  // The value is a whole number of 100 ns steps.
  EXPECT_EQ(now % 100, 0);
  EXPECT_GE(now / 1000000000, before - 1);
  EXPECT_LE(now / 1000000000, after + 1);
}

TEST(WindowsClocks, MonotonicClockCoversASleep) {
  const auto start = env().monotonic_now();
  env().sleep_for(30ms);
  // Elapsed time is at least the requested sleep, and the monotonic clock never goes back.
  EXPECT_GE(platform::elapsed_since(env(), start), 30ms);
  EXPECT_GE(env().monotonic_now(), start);
}

// Uses about 6 MiB of stack: more than the 1 MiB default, less than the reservation asked for.
int deep_recursion(int depth) {
  // 64 KiB per call: depth 96 gives 97 frames, about 6 MiB. volatile keeps the array from being
  // optimised away.
  volatile char frame[64 * 1024];
  frame[0] = static_cast<char>(depth);
  // frame[0] is added after the recursive call returns, so the call is not a tail call and every
  // frame stays live.
  return depth == 0 ? frame[0] : deep_recursion(depth - 1) + frame[0];
}

TEST(WindowsThreads, RunNamedWithTheStackReservationAskedFor) {
  std::string name;
  int result = -1;
  // The thread asks for an 8 MiB stack reservation; with the default 1 MiB the recursion would
  // overflow.
  auto thread = env().spawn_thread({"context creation", 8 * 1024 * 1024}, [&] {
    name = platform::current_thread_name();
    result = deep_recursion(96);
  });
  ASSERT_TRUE(thread);
  (*thread)->join();
  EXPECT_EQ(name, "context creation");
  // result stays -1 unless the lambda returned from deep_recursion.
  EXPECT_NE(result, -1);  // the body ran to its end without overflowing the stack
}

// Looked up at run time, as the platform layer does: not every mingw-w64 declares it.
using GetThreadDescriptionCall = HRESULT(WINAPI*)(HANDLE, PWSTR*);

GetThreadDescriptionCall get_thread_description() {
  const FARPROC found = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription");
  // FARPROC is first cast to the generic void(*)() and only then to the call type, instead of one
  // cast between unrelated function types.
  return reinterpret_cast<GetThreadDescriptionCall>(reinterpret_cast<void (*)()>(found));
}

std::optional<std::wstring> current_thread_description() {
  const auto call = get_thread_description();
  PWSTR description = nullptr;
  // Without the function, or when the call fails, there is no description.
  if (!call || FAILED(call(GetCurrentThread(), &description))) return std::nullopt;
  std::wstring text(description);
  // The system allocates the description, so it is copied first and then freed with LocalFree.
  LocalFree(description);
  return text;
}

TEST(WindowsThreads, CarryTheirNameAsTheSystemThreadDescription) {
  if (!get_thread_description()) GTEST_SKIP() << "this system has no thread descriptions";
  std::optional<std::wstring> named;
  std::optional<std::wstring> unnamed;
  // The name mixes ASCII, an accented letter and a CJK character, so it must pass through UTF-16
  // intact; the second thread uses default options and must have an empty description.
  auto first = env().spawn_thread({"create the generated app context \u00e9\u4e2d", {}},
                                  [&] { named = current_thread_description(); });
  auto second = env().spawn_thread({}, [&] { unnamed = current_thread_description(); });
  ASSERT_TRUE(first && second);
  (*first)->join();
  (*second)->join();
  EXPECT_EQ(named, L"create the generated app context \u00e9\u4e2d");
  EXPECT_EQ(unnamed, L"");
}

TEST(WindowsThreads, ADetachedThreadRunsOn) {
  // Manual-reset event, initially unsignalled, set by the thread when it runs.
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  auto thread = env().spawn_thread({}, [done] { SetEvent(done); });
  ASSERT_TRUE(thread);
  (*thread)->detach();
  // Dropping the thread object after detach must not stop the thread; the event shows that it
  // still ran.
  thread->reset();
  EXPECT_EQ(WaitForSingleObject(done, 60000), WAIT_OBJECT_0);
  CloseHandle(done);
}

TEST(WindowsFatalErrorDeathTest, EndsWith101WhenStandardErrorIsAClosedPipe) {
  // The pipe's read end is closed, so every write to standard error fails; fatal_error must still
  // end the process with code 101. ExitProcess(2) when no pipe can be made gives a different code,
  // so the test fails.
  EXPECT_EXIT(
      {
        HANDLE read_end = nullptr;
        HANDLE write_end = nullptr;
        if (!CreatePipe(&read_end, &write_end, nullptr, 0)) ExitProcess(2);
        CloseHandle(read_end);
        SetStdHandle(STD_ERROR_HANDLE, write_end);
        platform::fatal_error("nobody reads this");
      },
      testing::ExitedWithCode(101), "");
}

}  // namespace

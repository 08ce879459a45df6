// The shell's steps on the Win32 Env: canonical workspace root, setup script, server launch.
#include <gtest/gtest.h>

#include "platform/env.hpp"
#include "platform/path_rules.hpp"
#include "platform/windows/wide_text.hpp"
#include "platform/windows/win32.hpp"
#include "src/instance_probe.hpp"
#include "src/research_server_launch.hpp"
#include "src/workspace_resolution.hpp"
#include "src/workspace_setup.hpp"
#include "tests/support/ports.hpp"
#include "tests/support/temporary_folder.hpp"
#include "tests/windows/windows_test_support.hpp"

namespace {

using test_support::TemporaryFolder;
using windows_test::split_at_nul;

// Every test here uses the one shared Env.
platform::Env& env() {
  return platform::default_env();
}

// Sets an environment variable of this process for the test's length.
class ScopedVariable {
 public:
  // value() throws on a value that is not valid UTF-8. Only the name pointer is kept, so the name
  // must outlive the object; callers pass string literals.
  ScopedVariable(const wchar_t* name, const std::string& value) : name_(name) {
    SetEnvironmentVariableW(name, platform::windows::to_wide(value).value().c_str());
  }
  // The variable is removed, not restored, even if it existed before.
  ~ScopedVariable() { SetEnvironmentVariableW(name_, nullptr); }

 private:
  const wchar_t* name_;
};

// An installation whose "python/python.exe" is the test child, standing in for Python.
struct FakeInstallation {
  // resource_folder is declared before runtime, so it is initialised first and runtime can be
  // built from it.
  explicit FakeInstallation(const TemporaryFolder& scratch)
      : resource_folder(scratch / "Belvorin Imaging"),
        runtime(platform::windows_path::join(resource_folder, "python/python.exe")) {
    EXPECT_TRUE(env().create_folder_tree(resource_folder + "\\python"));
    EXPECT_TRUE(env().create_folder_tree(resource_folder + "\\app"));
    // The test child is copied in place of python.exe.
    EXPECT_TRUE(env().copy_file(windows_test::test_child_path(), runtime));
    EXPECT_TRUE(env().write_file(resource_folder + "\\app\\workspace_setup.py", "# setup"));
  }
  std::string resource_folder;
  std::string runtime;
};

TEST(WindowsShellSteps, TheWorkspaceRootIsCanonicalWithoutTheVerbatimPrefix) {
  TemporaryFolder scratch;
  ASSERT_TRUE(env().create_folder_tree(scratch / "Work Space\\Déjà"));
  // The input differs from the folder on disk in case, separators, a "." segment and a trailing
  // slash; the result must use the folder's own case with backslashes.
  const auto root = shell::workspace_root(env(), scratch.text() + "/work space/./déjà/");
  ASSERT_TRUE(root) << root.error().display();
  EXPECT_FALSE(root->starts_with("\\\\?\\")) << *root;
  EXPECT_TRUE(root->ends_with("\\Work Space\\Déjà")) << *root;
  EXPECT_TRUE(platform::native_path::paths_equal(*root, scratch / "Work Space\\Déjà"));
  // A missing folder fails, and so does empty text.
  EXPECT_FALSE(shell::workspace_root(env(), scratch / "missing"));
  EXPECT_FALSE(shell::workspace_root(env(), ""));
}

TEST(WindowsShellSteps, TheSetupScriptGetsTheWorkspaceExactlyAsChosen) {
  TemporaryFolder scratch;
  FakeInstallation installation(scratch);
  const std::string record = scratch / "record";
  ScopedVariable recording(L"BELVORIN_TEST_RECORD", record);
  // Not a name Windows allows (quotes), but the script gets the text as it was chosen.
  const std::string workspace = "C:\\Users\\Zoë Müller\\\"Belvorin\" ws 研究\\";
  for (const auto edition : {shell::Edition::standard, shell::Edition::research}) {
    const shell::WorkspaceSetup setup{installation.resource_folder, installation.runtime, edition,
                                      workspace};
    const auto completed = env().run_child_to_completion(shell::workspace_setup_child(setup));
    ASSERT_TRUE(completed) << completed.error().display();
    ASSERT_TRUE(completed->status.success()) << completed->standard_error;
    // join keeps the '/' inside "app/workspace_setup.py", and the workspace reaches the script
    // exactly as given, trailing backslash and quotes included.
    std::vector<std::string> expected = {installation.resource_folder + "\\app/workspace_setup.py",
                                         "--root", workspace, "--edition"};
    if (edition == shell::Edition::standard) {
      expected.push_back("standard");
    } else {
      // Only the research edition adds "--pack" with the library archive from the resource folder.
      expected.insert(expected.end(), {"research", "--pack",
                                       installation.resource_folder + "\\research-library.zip"});
    }
    EXPECT_EQ(split_at_nul(env().read_whole_file(record).value()), expected);
  }
}

TEST(WindowsShellSteps, AnInstalledWorkspaceIsPreparedAndSynced) {
  TemporaryFolder scratch;
  FakeInstallation installation(scratch);
  ASSERT_TRUE(env().write_file(installation.resource_folder + "\\app\\index.html", "<html>"));
  // The trailing '\' lets workspace + "index.html" name a file inside it.
  const std::string workspace = scratch / "Mes Données\\ws ✓\\";
  const auto prepared = shell::prepare_installed_workspace(
      env(),
      {installation.resource_folder, installation.runtime, shell::Edition::standard, workspace});
  ASSERT_TRUE(prepared) << prepared.error().display();
  // index.html was copied from the installation's app folder into the workspace.
  EXPECT_EQ(env().read_whole_file(workspace + "index.html").value(), "<html>");
}

TEST(WindowsShellSteps, AFailingSetupScriptEndsTheStartWithItsStandardError) {
  TemporaryFolder scratch;
  FakeInstallation installation(scratch);
  ScopedVariable ending(L"BELVORIN_TEST_ENDING", "2");
  ScopedVariable text(L"BELVORIN_TEST_STDERR", "no space left\r\n");
  const auto prepared =
      shell::prepare_installed_workspace(env(), {installation.resource_folder, installation.runtime,
                                                 shell::Edition::standard, scratch / "ws"});
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().display(), "Workspace setup failed: no space left\r\n");
}

TEST(WindowsShellSteps, AServerThatEndsAtOnceReportsItsExitAndLogPath) {
  TemporaryFolder scratch;
  FakeInstallation installation(scratch);
  const std::string record = scratch / "record";
  ScopedVariable recording(L"BELVORIN_TEST_RECORD", record);
  // The launch must replace this inherited value with the workspace root.
  ScopedVariable inherited(L"MIRELTON_WORKSPACE", "C:\\the user's override");
  struct Case {
    std::string ending;
    std::string status;
  };
  for (const Case& c : {Case{"1", "exit code: 1"}, Case{"crash", "exit code: 0xc0000005"}}) {
    ScopedVariable ending(L"BELVORIN_TEST_ENDING", c.ending);
    // A one-port range, so the start has only this port to use.
    const test_support::PrivatePorts held;
    const std::uint16_t port = held.first();
    const std::string root = scratch.text();
    const auto started = shell::start_research_server(env(), {root, installation.runtime, "b1"},
                                                      shell::PortRange{port, port});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().display(),
              "Backend exited (" + c.status + "); see " + root + "\\desktop-backend.log");
    const std::string recorded = env().read_whole_file(record).value();
    EXPECT_EQ(recorded, root + "\\research_server.py" + std::string(1, '\0') + "MIRELTON_PORT=" +
                            std::to_string(port) + "\nMIRELTON_WORKSPACE=" + root + "\n");
  }
}

// Ends a process by its id, and waits until it has ended.
bool stop_process(DWORD pid) {
  // Needs the rights both to end the process and to wait for it.
  const HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return false;
  // Waits up to 60 s for the process to end.
  const bool stopped =
      TerminateProcess(process, 9) && WaitForSingleObject(process, 60000) == WAIT_OBJECT_0;
  CloseHandle(process);
  return stopped;
}

// The id from the "PID=" line of a serving stand-in's record, or 0.
DWORD recorded_pid(const std::string& record) {
  const auto at = record.find("\nPID=");
  // at + 5 is just past "\nPID="; stoul reads the digits and stops at the next non-digit. A record
  // without that line gives 0.
  return at == std::string::npos ? 0 : static_cast<DWORD>(std::stoul(record.substr(at + 5)));
}

// The stand-in is told to serve; whatever happens, the one it started is stopped at the end.
class ServingStandIn {
 public:
  ServingStandIn(const std::string& record, const std::string& build_id)
      : record_(record),
        recording_(L"BELVORIN_TEST_RECORD", record),
        ending_(L"BELVORIN_TEST_ENDING", "serve"),
        build_(L"BELVORIN_TEST_BUILD_ID", build_id) {}
  ~ServingStandIn() {
    for (const DWORD pid : pids_) EXPECT_TRUE(stop_process(pid));
  }
  // The id of the stand-in that wrote the record (0 when none did), kept for the stop.
  DWORD take_pid() {
    // A missing record reads as empty text and so gives 0.
    const DWORD pid = recorded_pid(env().read_whole_file(record_).value_or(""));
    if (pid != 0) pids_.push_back(pid);
    return pid;
  }

 private:
  std::string record_;
  ScopedVariable recording_;
  ScopedVariable ending_;
  ScopedVariable build_;
  std::vector<DWORD> pids_;
};

TEST(WindowsShellSteps, AStartedServerIsAwaitedUntilItAnswersAndThenReused) {
  TemporaryFolder scratch;
  FakeInstallation installation(scratch);
  const std::string record = scratch / "record";
  ServingStandIn server(record, "b1");
  // Private ports, away from the workstation range.
  const test_support::PrivatePorts held(21);
  const shell::PortRange ports = held.range();
  const shell::ResearchServerLaunch launch{scratch.text(), installation.runtime, "b1"};
  const auto started = shell::start_research_server(env(), launch, ports);
  ASSERT_TRUE(started) << started.error().display();
  ASSERT_NE(server.take_pid(), 0u);
  // The first port of the held range is where the server is expected.
  EXPECT_EQ(*started, ports.first) << "the held ports are free for the scan";
  EXPECT_TRUE(shell::probe_backend_instance(env(), *started, launch.workspace_root, "b1"));
  const std::string recorded = env().read_whole_file(record).value();
  EXPECT_TRUE(recorded.starts_with(scratch / "research_server.py" + std::string(1, '\0') +
                                   "MIRELTON_PORT=" + std::to_string(*started) +
                                   "\nMIRELTON_WORKSPACE=" + scratch.text() + "\n"))
      << recorded;

  // A second start finds the running server: no new stand-in writes a record.
  ASSERT_TRUE(DeleteFileW(platform::windows::to_wide(record).value().c_str()));
  const auto reused = shell::start_research_server(env(), launch, ports);
  ASSERT_TRUE(reused) << reused.error().display();
  EXPECT_EQ(*reused, *started);
  EXPECT_EQ(server.take_pid(), 0u) << "a second server was started";
  // Another build id is not this release's server.
  EXPECT_FALSE(shell::probe_backend_instance(env(), *started, launch.workspace_root, "b2"));
}

TEST(WindowsShellSteps, ADriveRootWorkspaceLogsBesideTheRoot) {
  TemporaryFolder scratch;
  FakeInstallation installation(scratch);
  ScopedVariable ending(L"BELVORIN_TEST_ENDING", "1");
  const test_support::PrivatePorts held;
  const std::uint16_t port = held.first();
  // A drive root as workspace with an empty build id.
  const auto started = shell::start_research_server(env(), {"C:\\", installation.runtime, ""},
                                                    shell::PortRange{port, port});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().display(),
            "Backend exited (exit code: 1); see C:\\desktop-backend.log");
  EXPECT_TRUE(env().is_existing_file("C:\\desktop-backend.log"));
  // Removes the log this test left at the drive root.
  DeleteFileW(L"C:\\desktop-backend.log");
}

}  // namespace

// Every way the start can fail, one row each, named by the step and the failure, each through the
// real program or the real step: the outcome is the returned error's text with what the start
// leaves behind (what the window was asked for, the records written, the servers started and
// whether they still run), or for a fatal error the process's status and its report on standard
// error. A returned error ends the whole start with status 101 and the hook's report, as the
// "SetupHookReturnsAnError" row shows. Area tests keep what is particular to their step. An
// EnvWrapper stands in only where the system cannot be made to fail on purpose (a thread that
// cannot be started, a folder that cannot be found, a handle that cannot be duplicated, a clock).

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/testing/testing_backend.hpp"
#include "platform/env.hpp"
#include "platform/fatal.hpp"
#include "src/app_file_sync.hpp"
#include "src/loading_watcher.hpp"
#include "src/page_contract.hpp"
#include "src/research_server_launch.hpp"
#include "src/run_application.hpp"
#include "src/setup_hook.hpp"
#include "src/start_backend.hpp"
#include "src/start_page.hpp"
#include "src/startup_diagnostics.hpp"
#include "tests/research_server/launch_faults.hpp"
#include "tests/reveal/reveal_fixture.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/ports.hpp"
#include "tests/support/process_scan.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/refusing_backend.hpp"
#include "tests/support/stand_in_server.hpp"
#include "tests/support/wait.hpp"
#include "tests/workspace/workspace_test_support.hpp"

namespace {

using framework::testing::RecordedRequest;
using framework::testing::TestingBackend;
using reveal_test::FakeClockEnv;
using test_support::TemporaryFolder;
using test_support::write_bytes;
using workspace_testing::TestEnv;
namespace fs = std::filesystem;

// What the start asked of the window: its navigations and show requests.
std::string window_requests(const TestingBackend& backend) {
  using Kind = RecordedRequest::Kind;
  return " | navigations: " +
         std::to_string(reveal_test::requests_of(backend, Kind::navigate).size()) +
         " | show requests: " +
         std::to_string(reveal_test::requests_of(backend, Kind::show).size());
}

// The text of the error that open_start_page returned, or "started", then what it asked of the
// window and how many start-up records it wrote; `before` runs on the window thread first.
std::string start_page_outcome(FakeClockEnv& env, framework::ApplicationContext context,
                               std::function<void(TestingBackend&)> before = {}) {
  std::string outcome = "not run";
  auto app = reveal_test::build_test_application(
      env,
      [&](framework::Application& application, TestingBackend& backend) -> platform::Status {
        if (before) before(backend);
        auto opened = shell::open_start_page(application, 8110);
        outcome = opened ? "started" : opened.error().display();
        backend.end_loop(0);
        return {};
      },
      {}, std::move(context));
  framework::run_event_loop_until_end(*app.application);
  return outcome + window_requests(*app.backend) +
         " | records: " + std::to_string(env.writes().size());
}

// The text of the error that the whole setup hook returned, or "started", then what it asked of
// the window.
std::string setup_hook_outcome(platform::Env& env) {
  std::string outcome = "not run";
  auto app = reveal_test::build_test_application(
      env, [&](framework::Application& application, TestingBackend& backend) -> platform::Status {
        auto hooked = shell::setup_hook(application);
        outcome = hooked ? "started" : hooked.error().display();
        backend.end_loop(0);
        return {};
      });
  framework::run_event_loop_until_end(*app.application);
  return outcome + window_requests(*app.backend);
}

// " | no logs folder", or what stands in its place.
std::string logs_folder_state(const fs::path& logs) {
  if (!fs::exists(logs)) return " | no logs folder";
  if (!fs::is_regular_file(logs)) return " | a logs folder";
  return " | logs: " + test_support::read_file(logs.string());
}

std::string config_dir_argument(const TemporaryFolder& folder) {
  return "--config-dir=" + folder.text();
}

// Counts the children it is asked to start.
class CountingStartsEnv : public platform::EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  platform::Result<std::unique_ptr<platform::Child>> start_child(
      const platform::ChildSpec& spec, platform::FileHandle& standard_output,
      platform::FileHandle& standard_error) override {
    ++requested;
    return EnvWrapper::start_child(spec, standard_output, standard_error);
  }
  int requested = 0;
};

// The range in an outcome, as "<first>-<last>".
std::string with_range_placeholder(std::string outcome, shell::PortRange ports) {
  const std::string range = std::to_string(ports.first) + "-" + std::to_string(ports.last);
  if (auto at = outcome.find(range); at != std::string::npos) {
    outcome.replace(at, range.size(), "<first>-<last>");
  }
  return outcome;
}

// How the port scan, launch and wait ended: the error's text (the range as "<first>-<last>") or
// the port's place in the range ("port 0 of the range" for the first), then how many server
// starts were asked for.
std::string server_outcome(const shell::ResearchServerLaunch& launch, shell::PortRange ports,
                           platform::Env& env = platform::default_env()) {
  CountingStartsEnv counting(env);
  auto port = shell::start_research_server(counting, launch, ports);
  std::string outcome = port ? "port " + std::to_string(*port - ports.first) + " of the range"
                             : with_range_placeholder(port.error().display(), ports);
  return outcome + " | start requests: " + std::to_string(counting.requested);
}

// The log path in an outcome, as "<log>".
std::string with_log_placeholder(std::string outcome,
                                 const test_support::ServerWorkspace& workspace) {
  const std::string log = workspace.log_path();
  if (auto at = outcome.find(log); at != std::string::npos)
    outcome.replace(at, log.size(), "<log>");
  return outcome;
}

// " | server left running" when the server started in the workspace still runs (it is stopped).
std::string server_left_running(const test_support::ServerWorkspace& workspace) {
  auto record = workspace.wait_for_record();
  if (!record) return " | no server recorded";
  const bool running = test_support::process_alive((*record)["pid"].get<pid_t>());
  workspace.stop_recorded_server();
  return running ? " | server left running" : " | server gone";
}

// An installation, a data home and a Documents folder of their own, for the steps before the
// server: the outcome is the error that start_backend ended with.
struct Installation {
  TemporaryFolder root;
  TestEnv env;

  Installation() {
    fs::create_directories(root.path() / "install");
    env.executable = root / "install";
    env.folders = {{platform::KnownFolder::roaming_app_data, root / "data"},
                   {platform::KnownFolder::local_app_data, root / "local"},
                   {platform::KnownFolder::documents, root / "Documents"}};
  }
  // The installed mode: the runtime and a setup script with this text.
  void make_installed(std::string_view setup_script = "") {
    test_support::install_python(root.path() / "install/python/python.exe");
    write_bytes(root.path() / "install/app/workspace_setup.py", setup_script);
  }
  void choose_workspace(const std::string& relative) {
    env.arguments.push_back("--workspace=" + root / relative);
  }
  void give_config_folder(const std::string& relative) {
    env.arguments.push_back("--config-dir=" + root / relative);
  }
  std::string outcome() {
    framework::PathResolver paths(env, "org.belvorin.failure-table");
    // A private range, touched only if a row failed to end the start before the server.
    const test_support::PrivatePorts held(10);
    auto port = shell::start_backend(env, paths, held.range());
    return port ? "port " + std::to_string(*port) : port.error().display();
  }
  std::optional<workspace_testing::ScopedCurrentFolder> current_folder;  // left first
};

// A start_backend case: `prepare` sets the installation up. The outcome is the error, whether
// the workspace folder "ws" exists afterwards (and then whether it holds the server's log) and
// how many setup scripts ran.
std::function<std::string()> backend_case(std::function<void(Installation&)> prepare) {
  return [=] {
    Installation installation;
    prepare(installation);
    std::string outcome = installation.outcome();
    const fs::path workspace = installation.root.path() / "ws";
    if (!fs::exists(workspace)) {
      outcome += " | ws: no";
    } else {
      outcome += fs::exists(workspace / "desktop-backend.log") ? " | ws: yes, with a server log"
                                                               : " | ws: yes, no server log";
    }
    return outcome + " | scripts: " + std::to_string(installation.env.children.size());
  };
}

// The sync from "app" into "ws" of the folder: its error or "synced", then every file the
// workspace holds, by relative path.
std::string sync_outcome(TestEnv& env, const TemporaryFolder& root,
                         const std::string& target = "ws") {
  auto synced = shell::sync_app_files(env, root / "app", root / target);
  std::string outcome = synced ? "synced" : synced.error().display();
  outcome += " |";
  for (const auto& [name, bytes] : workspace_testing::file_tree(root.path() / target)) {
    outcome += " " + name;
  }
  return outcome;
}

std::string manifest_listing(std::string_view name) {
  return R"({"files":{")" + std::string(name) + R"(":{}}})";
}

// A sync case: `prepare` lays out "app" and the workspace folder in a fresh folder.
std::function<std::string()> sync_case(std::function<void(const TemporaryFolder&)> prepare,
                                       std::optional<std::int64_t> clock = std::nullopt,
                                       std::string target = "ws") {
  return [=] {
    TemporaryFolder root;
    TestEnv env;
    env.clock = clock;
    prepare(root);
    return sync_outcome(env, root, target);
  };
}

// An installed release that ships new.html where the workspace's release shipped old.html.
void upgrade_dropping_old_page(const TemporaryFolder& root) {
  write_bytes(root.path() / "app/release-manifest.json", manifest_listing("new.html"));
  write_bytes(root.path() / "app/new.html", "new");
  write_bytes(root.path() / "ws/release-manifest.json", manifest_listing("old.html"));
  write_bytes(root.path() / "ws/old.html", "old");
}

// What a watcher did, once it has ended: the records it wrote, its probes, the error scripts and
// show requests it sent, and what the diagnostics file holds.
std::string watcher_effects(const FakeClockEnv& env, const TestingBackend& backend,
                            const std::string& file) {
  std::string outcome = "records:";
  for (const reveal_test::Write& write : env.writes()) outcome += " " + write.data;
  outcome += " | probes: " + std::to_string(reveal_test::probe_count(backend));
  int error_scripts = 0;
  for (const RecordedRequest& request :
       reveal_test::requests_of(backend, RecordedRequest::Kind::evaluate)) {
    error_scripts += request.detail == shell::LOADING_ERROR_SCRIPT;
  }
  outcome += " | error scripts: " + std::to_string(error_scripts);
  outcome += " | show requests: " +
             std::to_string(reveal_test::requests_of(backend, RecordedRequest::Kind::show).size());
  return outcome + (fs::exists(file) ? " | file: " + test_support::read_file(file) : " | no file");
}

// The watcher started by open_start_page on a page that never reports ready, run until it ended.
std::string watcher_outcome(FakeClockEnv& env,
                            std::function<void(TestingBackend&)> configure = {}) {
  TemporaryFolder folder;
  env.arguments = {"prog", config_dir_argument(folder)};
  std::string opened = "not run";
  auto app = reveal_test::build_test_application(
      env,
      [&](framework::Application& application, TestingBackend& backend) -> platform::Status {
        env.attach(*application.find_window_by_label("main"), &backend);
        auto started = shell::open_start_page(application, 8110);
        opened = started ? "started" : started.error().display();
        if (!started) backend.end_loop(0);
        return {};
      },
      configure);
  framework::run_event_loop_until_end(*app.application);
  if (opened != "started") return opened;
  if (!env.wait_for_watcher_end()) return "the watcher did not end";
  return watcher_effects(env, *app.backend, folder / "logs/desktop-startup.json");
}

// The program itself on the testing backend: the entry, the context, the build and the loop.
void run_program(platform::Env& env, std::function<std::unique_ptr<TestingBackend>()> backend) {
  shell::program_start([&] { shell::run_application(env, [&] { return backend(); }); });
}

// The text as a regular expression that matches only itself.
std::string literal(std::string_view text) {
  std::string pattern;
  for (char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) pattern += '\\';
    pattern += c;
  }
  return pattern;
}

const std::string HIDDEN = literal(shell::HIDDEN_UNTIL_READY_RECORD);
const std::string TIMED_OUT = literal(shell::LOADING_TIMEOUT_RECORD);

const std::string FATAL_ON_MAIN = "^thread 'main' panicked at [^\n]*\n";

struct FailureCase {
  std::string name;  // step, then failure
  // Returns the outcome; a fatal case ends the process instead.
  std::function<std::string()> run;
  std::string expected;  // a regular expression for the outcome or the fatal report
  bool fatal = false;
};

std::vector<FailureCase> failure_cases() {
  std::vector<FailureCase> cases;
  // Program entry and application run: fatal, status 101 and the report.
  cases.push_back(
      {"ContextThreadCannotBeStarted",
       [] {
         FakeClockEnv env;
         env.fail_spawn = true;
         run_program(env, [] { return std::make_unique<TestingBackend>(); });
         return std::string();
       },
       FATAL_ON_MAIN + "unable to create thread with 8MiB stack: Os \\{ code: 11, [^\n]*\n$",
       true});
  cases.push_back({"ContextCreationFailsInsideItsThread",
                   [] {
                     FakeClockEnv env;
                     shell::program_start([&] {
                       shell::create_context_on_thread(env, []() -> framework::ApplicationContext {
                         platform::fatal_error("the generated context is corrupt");
                       });
                     });
                     return std::string();
                   },
                   "^thread 'create the generated app context' panicked at [^\n]*\n"
                   "the generated context is corrupt\n"
                   "creating the generated application context has failed\\.\n$",
                   true});
  cases.push_back({"ApplicationBuildReturnsAnError",
                   [] {
                     FakeClockEnv env;
                     run_program(env,
                                 [] { return std::make_unique<test_support::RefusingBackend>(); });
                     return std::string();
                   },
                   FATAL_ON_MAIN + "Unable to start Belvorin Imaging Research: "
                                   "Framework\\(\"cannot open display\"\\)\n$",
                   true});
  cases.push_back({"ConfiguredWindowCannotBeBuilt",
                   [] {
                     FakeClockEnv env;
                     run_program(env, [] {
                       auto backend = std::make_unique<TestingBackend>();
                       backend->fail_window_creation(platform::Error::framework("no web view"));
                       return backend;
                     });
                     return std::string();
                   },
                   FATAL_ON_MAIN + "Failed to setup app: no web view\n$", true});
  cases.push_back(
      {"SetupHookReturnsAnError",
       [] {
         TestEnv env;  // no resource folder: the backend start fails at once
         run_program(env, [] { return std::make_unique<TestingBackend>(); });
         return std::string();
       },
       FATAL_ON_MAIN + "Failed to setup app: error encountered during setup hook: unknown path\n$",
       true});
  cases.push_back({"FatalErrorWithoutStandardError",
                   [] {
                     ::close(2);  // the report is dropped; the status stays
                     TestEnv env;
                     run_program(env, [] { return std::make_unique<TestingBackend>(); });
                     return std::string();
                   },
                   "^$", true});
  // Setup hook and start page.
  cases.push_back({"BackendStartFailsAndTheHookReturnsItsErrorUnchanged",
                   [] {
                     Installation installation;  // development mode, no runtime in the workspace
                     fs::create_directories(installation.root.path() / "ws");
                     installation.choose_workspace("ws");
                     installation.give_config_folder("cfg");
                     // Nothing of the start page follows.
                     const std::string outcome = setup_hook_outcome(installation.env);
                     return outcome + logs_folder_state(installation.root.path() / "cfg/logs");
                   },
                   "^Bundled Python runtime is missing\\. Reinstall Belvorin\\. \\| "
                   "navigations: 0 \\| show requests: 0 \\| no logs folder$"});
  cases.push_back({"MainWindowLookUpFindsNoWindowLabelledMain",
                   [] {
                     FakeClockEnv env;
                     return start_page_outcome(env, reveal_test::test_context("other"));
                   },
                   "^Main window missing \\| navigations: 0 \\| show requests: 0 \\| "
                   "records: 0$"});
  cases.push_back({"NavigationRequestCannotBeCarriedOut",
                   [] {
                     TemporaryFolder folder;
                     FakeClockEnv env;
                     env.arguments = {"prog", config_dir_argument(folder)};
                     return start_page_outcome(
                         env, reveal_test::test_context(),
                         [](TestingBackend& backend) { backend.end_loop(0); });
                   },
                   "^failed to send the request to the event loop \\| navigations: 0 \\| "
                   "show requests: 0 \\| records: 0$"});
  cases.push_back({"LogFolderLookUpFailsWithAConfigFolderGiven",
                   [] {
                     TemporaryFolder folder;
                     FakeClockEnv env;
                     env.arguments = {"prog", config_dir_argument(folder)};
                     env.no_local_app_data = true;
                     // The look-up comes before the folder is made.
                     const std::string outcome =
                         start_page_outcome(env, reveal_test::test_context());
                     return outcome + logs_folder_state(folder.path() / "logs");
                   },
                   "^unknown path \\| navigations: 1 \\| show requests: 0 \\| records: 0 \\| "
                   "no logs folder$"});
  cases.push_back({"LogsFolderCannotBeCreatedWithAFileInTheWay",
                   [] {
                     TemporaryFolder folder;
                     std::ofstream(folder / "logs") << "not a folder";
                     FakeClockEnv env;
                     env.arguments = {"prog", config_dir_argument(folder)};
                     const std::string outcome =
                         start_page_outcome(env, reveal_test::test_context());
                     return outcome + logs_folder_state(folder.path() / "logs");
                   },
                   "^File exists \\(os error 17\\) \\| navigations: 1 \\| show requests: 0 \\| "
                   "records: 0 \\| logs: not a folder$"});
  // Workspace resolution (before the server: no port is reached).
  cases.push_back({"ResourceFolderLookUpFails", backend_case([](Installation& installation) {
                     installation.env.executable.reset();
                   }),
                   "^unknown path \\| ws: no \\| scripts: 0$"});
  cases.push_back({"DataFolderLookUpFails", backend_case([](Installation& installation) {
                     installation.env.folders.erase(platform::KnownFolder::roaming_app_data);
                   }),
                   "^unknown path \\| ws: no \\| scripts: 0$"});
  cases.push_back({"DataFolderLookUpFailsWithAConfigFolderGiven",
                   backend_case([](Installation& installation) {
                     installation.env.folders.erase(platform::KnownFolder::roaming_app_data);
                     installation.give_config_folder("cfg");
                   }),
                   "^unknown path \\| ws: no \\| scripts: 0$"});
  cases.push_back({"BaseFolderCannotBeCreatedWithAnOverride",
                   backend_case([](Installation& installation) {
                     write_bytes(installation.root.path() / "blocker", "a file");
                     installation.give_config_folder("blocker/cfg");
                     installation.choose_workspace("ws");
                   }),
                   "^Not a directory \\(os error 20\\) \\| ws: no \\| scripts: 0$"});
  cases.push_back({"RememberedWorkspaceFileCannotBeWrittenWithAnOverride",
                   backend_case([](Installation& installation) {
                     fs::create_directories(installation.root.path() / "cfg/workspace-path.txt");
                     installation.give_config_folder("cfg");
                     installation.choose_workspace("ws");
                   }),
                   "^Is a directory \\(os error 21\\) \\| ws: no \\| scripts: 0$"});
  cases.push_back({"DocumentsLookUpFailsWithAWorkspaceChosen",
                   backend_case([](Installation& installation) {
                     installation.make_installed();
                     installation.env.folders.erase(platform::KnownFolder::documents);
                     installation.choose_workspace("ws");
                   }),
                   "^unknown path \\| ws: no \\| scripts: 0$"});
  cases.push_back({"EmptyWorkspaceIsRefusedInTheInstalledMode",
                   backend_case([](Installation& installation) {
                     installation.make_installed();
                     installation.env.arguments.push_back("--workspace=");
                   }),
                   "^Workspace path is empty\\. \\| ws: no \\| scripts: 0$"});
  cases.push_back(
      {"CurrentFolderCannotBeReadWithAWorkspaceChosen",
       backend_case([](Installation& installation) {
         const fs::path& root = installation.root.path();
         test_support::install_python(root / "ws/.venv/Scripts/python.exe");
         installation.choose_workspace("ws");
         fs::create_directories(root / "gone");
         installation.current_folder.emplace(root / "gone");
         fs::remove(root / "gone");
       }),
       "^No such file or directory \\(os error 2\\) \\| ws: yes, no server log \\| scripts: 0$"});
  cases.push_back(
      {"WorkspaceCannotBeCanonicalisedWhenItIsMissing",
       backend_case([](Installation& installation) { installation.choose_workspace("ws"); }),
       "^No such file or directory \\(os error 2\\) \\| ws: no \\| scripts: 0$"});
  cases.push_back({"WorkspaceCannotBeCanonicalisedWhenItIsEmpty",
                   backend_case([](Installation& installation) {
                     installation.env.arguments.push_back("--workspace=");
                   }),
                   "^No such file or directory \\(os error 2\\) \\| ws: no \\| scripts: 0$"});
  cases.push_back(
      {"RuntimePathDoesNotExist", backend_case([](Installation& installation) {
         fs::create_directories(installation.root.path() / "ws");
         installation.choose_workspace("ws");
       }),
       "^Bundled Python runtime is missing\\. Reinstall Belvorin\\. \\| ws: yes, no server log \\| "
       "scripts: 0$"});
  // Workspace setup script (installed mode): the sync, which would create "ws", does not run
  // after a failed script.
  cases.push_back({"SetupScriptCannotBeStarted", backend_case([](Installation& installation) {
                     // A folder where the runtime should be: installed mode, but nothing to run.
                     const fs::path& root = installation.root.path();
                     fs::create_directories(root / "install/python/python.exe");
                     write_bytes(root / "install/app/workspace_setup.py", "");
                     installation.choose_workspace("ws");
                   }),
                   "^Permission denied \\(os error 13\\) \\| ws: no \\| scripts: 1$"});
  cases.push_back({"SetupScriptExitsWithANonZeroCode", backend_case([](Installation& installation) {
                     installation.make_installed(
                         "import sys\nsys.stderr.write('disk full\\n')\nsys.exit(3)\n");
                     installation.choose_workspace("ws");
                   }),
                   "^Workspace setup failed: disk full\n \\| ws: no \\| scripts: 1$"});
  cases.push_back({"SetupScriptIsKilledByASignal", backend_case([](Installation& installation) {
                     installation.make_installed(
                         "import os, sys\nsys.stderr.write('stopped')\nsys.stderr.flush()\n"
                         "os.kill(os.getpid(), 9)\n");
                     installation.choose_workspace("ws");
                   }),
                   "^Workspace setup failed: stopped \\| ws: no \\| scripts: 1$"});
  cases.push_back({"SyncFailsAndEndsTheStart", backend_case([](Installation& installation) {
                     installation.make_installed();
                     write_bytes(installation.root.path() / "install/app/index.html", "<html>");
                     write_bytes(installation.root.path() / "ws/index.html/notes.txt", "mine");
                     installation.choose_workspace("ws");
                   }),
                   "^Is a directory \\(os error 21\\) \\| ws: yes, no server log \\| scripts: 1$"});
  // Application-file sync: the errors that end it, then the failures it absorbs.
  cases.push_back({"SyncTargetFolderCannotBeCreated",
                   sync_case(
                       [](const TemporaryFolder& root) {
                         write_bytes(root.path() / "app/index.html", "<html>");
                         write_bytes(root.path() / "blocker", "a file");
                       },
                       std::nullopt, "blocker/ws"),
                   "^Not a directory \\(os error 20\\) \\|$"});
  cases.push_back({"SyncSourceFolderCannotBeListed",
                   sync_case([](const TemporaryFolder&) {  // no "app" folder at all
                   }),
                   "^No such file or directory \\(os error 2\\) \\|$"});
  cases.push_back({"RetirementFolderCannotBeCreated", sync_case([](const TemporaryFolder& root) {
                     upgrade_dropping_old_page(root);
                     write_bytes(root.path() / "ws/.retired-app", "a file");
                   }),
                   // Nothing moved and nothing copied.
                   "^Not a directory \\(os error 20\\) \\| \\.retired-app old\\.html "
                   "release-manifest\\.json$"});
  // A retired file never replaces anything: from N on, every folder already holds the name (as
  // an empty folder, which the listing below leaves out).
  cases.push_back({"RetiredFileCannotBeMoved",
                   sync_case(
                       [](const TemporaryFolder& root) {
                         upgrade_dropping_old_page(root);
                         for (int n = 500; n < 500 + 1000 * 100; n += 100) {
                           fs::create_directories(root.path() / "ws/.retired-app" /
                                                  std::to_string(n) / "old.html");
                         }
                       },
                       500),
                   "^No retirement folder has room left for .*/ws/old\\.html \\| old\\.html "
                   "release-manifest\\.json$"});
  cases.push_back({"FileCannotBeCopied", sync_case([](const TemporaryFolder& root) {
                     write_bytes(root.path() / "app/index.html", "<html>");
                     write_bytes(root.path() / "ws/index.html/notes.txt", "mine");
                   }),
                   "^Is a directory \\(os error 21\\) \\| index\\.html/notes\\.txt$"});
  cases.push_back({"SubFolderSyncFails",
                   [] {
                     TemporaryFolder root;
                     TestEnv env;
                     write_bytes(root.path() / "app/pages/a.html", "a");
                     for (const char* name : {"b.html", "c.html", "d.html", "e.html"}) {
                       write_bytes(root.path() / "app" / name, name);
                     }
                     write_bytes(root.path() / "ws/pages", "a file where the folder goes");
                     std::string outcome = sync_outcome(env, root);
                     // The parent's entries after the failed folder, in listing order, are not
                     // visited.
                     auto listed = env.list_folder(root / "app");
                     if (!listed) return std::string("the source cannot be listed");
                     bool after = false;
                     for (const platform::FolderEntry& entry : *listed) {
                       if (after && fs::exists(root.path() / "ws" / entry.name)) {
                         outcome += " | " + entry.name + " visited after pages";
                       }
                       after = after || entry.name == "pages";
                     }
                     return outcome;
                   },
                   "^File exists \\(os error 17\\) \\| ([bcde]\\.html )*pages$"});
  cases.push_back({"ManifestThatIsNotJsonCountsAsAbsent",
                   sync_case([](const TemporaryFolder& root) {
                     upgrade_dropping_old_page(root);
                     write_bytes(root.path() / "app/release-manifest.json", "{\"files\":");
                     write_bytes(root.path() / "app/other.css", "css");
                   }),
                   // Every entry allowed, nothing retired.
                   "^synced \\| new\\.html old\\.html other\\.css release-manifest\\.json$"});
  cases.push_back(
      {"ClockBefore1970NamesTheRetirementFolderZero",
       sync_case([](const TemporaryFolder& root) { upgrade_dropping_old_page(root); }, -100),
       "^synced \\| \\.retired-app/0/old\\.html new\\.html release-manifest\\.json$"});
  cases.push_back({"MetadataQueryFailsSoTheDroppedKeyStays",
                   [] {
                     TemporaryFolder root;
                     TestEnv env;
                     upgrade_dropping_old_page(root);
                     fs::remove(root.path() / "ws/old.html");
                     fs::create_symlink("nowhere", root.path() / "ws/old.html");
                     std::string outcome = sync_outcome(env, root);
                     return outcome + (fs::is_symlink(root.path() / "ws/old.html")
                                           ? " | link kept"
                                           : " | link gone");
                   },
                   "^synced \\| new\\.html release-manifest\\.json \\| link kept$"});
  cases.push_back({"ExistenceQueryFailsSoAServerOwnedFileIsCompared",
                   sync_case([](const TemporaryFolder& root) {
                     write_bytes(root.path() / "app/dicom-inventory.json", "[]");
                     fs::create_directories(root.path() / "ws");
                     fs::create_symlink("inventory.json", root.path() / "ws/dicom-inventory.json");
                   }),
                   // The dangling link is replaced; nothing is made at its target.
                   "^synced \\| dicom-inventory\\.json$"});
  cases.push_back({"InstalledFileThatCannotBeReadIsSkippedWithoutACopy",
                   sync_case([](const TemporaryFolder& root) {
                     write_bytes(root.path() / "app/index.html", "<html>");
                     fs::create_symlink("nowhere", root.path() / "app/broken.js");
                   }),
                   "^synced \\| index\\.html$"});
  cases.push_back({"InstalledFileThatCannotBeReadFailsTheCopyOverAReadableOne",
                   [] {
                     TemporaryFolder root;
                     TestEnv env;
                     fs::create_directories(root.path() / "app");
                     fs::create_symlink("nowhere", root.path() / "app/broken.js");
                     write_bytes(root.path() / "ws/broken.js", "kept");
                     const std::string outcome = sync_outcome(env, root);
                     return outcome + " | " +
                            test_support::read_bytes(root.path() / "ws/broken.js").value_or("");
                   },
                   "^No such file or directory \\(os error 2\\) \\| broken\\.js \\| kept$"});
  // Loading watcher.
  cases.push_back({"WatcherThreadCannotBeStarted",
                   [] {
                     TemporaryFolder folder;
                     FakeClockEnv env;
                     env.arguments = {"prog", config_dir_argument(folder)};
                     env.fail_spawn = true;
                     platform::set_current_thread_name("main");
                     start_page_outcome(env, reveal_test::test_context());
                     return std::string();
                   },
                   "^thread 'main' panicked at [^\n]*\nfailed to spawn thread: System \\{ code: "
                   "11, message: \"Resource temporarily unavailable\" \\}\n$",
                   true});
  cases.push_back({"DiagnosticsWritesFailAndTheWatcherGoesOn",
                   [] {
                     FakeClockEnv env;
                     env.fail_writes = true;
                     return watcher_outcome(env);
                   },
                   "^records: " + HIDDEN + " " + TIMED_OUT +
                       " \\| probes: 300 \\| error scripts: 1 \\| show requests: 1 \\| no file$"});
  cases.push_back(
      {"ShowRequestFailsAtTheTimeOut",
       [] {
         FakeClockEnv env;
         return watcher_outcome(env, [](TestingBackend& backend) {
           backend.set_show_result(platform::fail(platform::Error::framework("cannot show")));
         });
       },
       "^records: " + HIDDEN + " " + TIMED_OUT +
           " \\| probes: 300 \\| error scripts: 1 \\| show requests: 1 \\| file: " + TIMED_OUT +
           "$"});
  cases.push_back(
      {"LoadingErrorAndShowAreRefusedAtTheTimeOut",
       [] {
         FakeClockEnv env;
         return watcher_outcome(env, [&env](TestingBackend& backend) {
           // The loop ends after the last probe, before the time-out step.
           env.on_sleep = [&backend](std::chrono::nanoseconds elapsed) {
             if (elapsed >= std::chrono::milliseconds(29900)) backend.end_loop(0);
           };
         });
       },
       "^records: " + HIDDEN + " " + TIMED_OUT +
           // The probe queued last may be left in the ended loop.
           " \\| probes: (299|300) \\| error scripts: 0 \\| show requests: 0 \\| file: " +
           TIMED_OUT + "$"});
  cases.push_back(
      {"ProbeRequestIsRefusedOnceTheLoopHasEnded",
       [] {
         TemporaryFolder folder;
         FakeClockEnv env;
         const std::string file = folder / "desktop-startup.json";
         auto app = reveal_test::build_test_application(
             env,
             [&](framework::Application& application, TestingBackend& backend) -> platform::Status {
               backend.end_loop(0);
               shell::start_loading_watcher(env, *application.find_window_by_label("main"), file);
               return {};
             });
         framework::run_event_loop_until_end(*app.application);
         if (!env.wait_for_watcher_end()) return std::string("the watcher did not end");
         return watcher_effects(env, *app.backend, file) +
                " | sleeps: " + std::to_string(env.sleeps()) +
                " | shown: " + (app.backend->window_visible("main") ? "yes" : "no");
       },
       "^records: " + HIDDEN +
           " \\| probes: 0 \\| error scripts: 0 \\| show requests: 0 \\| file: " + HIDDEN +
           " \\| sleeps: 0 \\| shown: no$"});
  // Research server launch and readiness wait, each on private ports of its own.
  cases.push_back(
      {"PortScanFindsEveryPortHeldAndNoneCompatible",
       [] {
         test_support::ServerWorkspace workspace;
         const test_support::PrivatePorts private_ports(10);
         const shell::PortRange ports = private_ports.range();
         std::vector<std::unique_ptr<platform::Listener>> held;
         for (int port = ports.first; port <= ports.last; ++port) {
           auto listener = platform::default_env().bind_loopback_listener(
               "127.0.0.1", static_cast<std::uint16_t>(port));
           if (listener) held.push_back(std::move(*listener));
         }
         return server_outcome(workspace.launch(), ports);
       },
       "^No free local workstation port \\(<first>-<last>\\)\\. \\| start requests: 0$"});
  cases.push_back({"LogFileCannotBeOpened",
                   [] {
                     test_support::ServerWorkspace workspace;
                     std::filesystem::create_directory(workspace.log_path());
                     return server_outcome(workspace.launch(),
                                           test_support::PrivatePorts(10).range());
                   },
                   "^Is a directory \\(os error 21\\) \\| start requests: 0$"});
  cases.push_back(
      {"ServerProcessCannotBeCreated",
       [] {
         test_support::ServerWorkspace workspace;
         auto launch = workspace.launch();
         launch.runtime_path = workspace.path("python/python.exe");
         // The log is opened for the launch and kept.
         const std::string outcome = server_outcome(launch, test_support::PrivatePorts(10).range());
         return outcome + (fs::exists(workspace.log_path()) ? " | log kept" : " | no log");
       },
       "^No such file or directory \\(os error 2\\) \\| start requests: 1 \\| log kept$"});
  cases.push_back(
      {"ServerEndsDuringTheWait",
       [] {
         test_support::ServerWorkspace workspace;  // no research_server.py: Python ends with 2
         return with_log_placeholder(
             server_outcome(workspace.launch(), test_support::PrivatePorts(10).range()), workspace);
       },
       "^Backend exited \\(exit code: 2\\); see <log> \\| start requests: 1$"});
  cases.push_back({"SecondLogHandleCannotBeMade",
                   [] {
                     test_support::ServerWorkspace workspace;
                     workspace.install_server();
                     servers::FailingDuplicateEnv failing(platform::default_env());
                     return server_outcome(workspace.launch(),
                                           test_support::PrivatePorts(10).range(), failing);
                   },
                   "^Too many open files \\(os error 24\\) \\| start requests: 0$"});
  cases.push_back(
      {"ExitPollFails",
       [] {
         test_support::ServerWorkspace workspace;
         workspace.install_server({{"info", {{"version", "0.0.0"}}}});
         servers::FailingPollEnv failing(platform::default_env());
         std::string outcome =
             server_outcome(workspace.launch(), test_support::PrivatePorts(10).range(), failing);
         return outcome + server_left_running(workspace);
       },
       "^Input/output error \\(os error 5\\) \\| start requests: 1 \\| server left running$"});
  cases.push_back(
      {"NoCompatibleAnswerWithinFortyFiveSeconds",
       [] {
         test_support::ServerWorkspace workspace;
         workspace.install_server({{"info", {{"buildId", "another build"}}}});
         const test_support::PrivatePorts private_ports(10);
         const shell::PortRange ports = private_ports.range();
         test_support::FakeClockEnv clock;
         // The first pause waits until the server listens, so later probes reach it.
         clock.on_sleep = [&](std::chrono::nanoseconds elapsed) {
           if (elapsed > std::chrono::nanoseconds::zero()) return;
           EXPECT_TRUE(test_support::wait_until("the started server to listen", [&] {
             return platform::default_env()
                 .connect_with_timeout("127.0.0.1", ports.first, std::chrono::milliseconds(250))
                 .has_value();
           }));
         };
         std::string outcome = server_outcome(workspace.launch(), ports, clock);
         outcome += " | after " +
                    std::to_string(
                        std::chrono::duration_cast<std::chrono::seconds>(clock.elapsed()).count()) +
                    " s";
         return with_log_placeholder(outcome, workspace) + server_left_running(workspace);
       },
       "^Backend did not become ready; see <log> \\| start requests: 1 \\| after 45 s \\| "
       "server left running$"});
  cases.push_back({"ProbeFailsDuringTheScanAndTheWait",
                   [] {
                     test_support::ServerWorkspace workspace;
                     workspace.install_server();
                     const test_support::PrivatePorts private_ports(10);
                     const shell::PortRange ports = private_ports.range();
                     // Nothing answers on the first port: its test bind follows and the server
                     // is started there; the wait probes until it answers.
                     const std::string outcome = server_outcome(workspace.launch(), ports);
                     return outcome + server_left_running(workspace);
                   },
                   "^port 0 of the range \\| start requests: 1 \\| server left running$"});
  cases.push_back({"TestBindFailsOnAHeldPort",
                   [] {
                     test_support::ServerWorkspace workspace;
                     workspace.install_server();
                     const test_support::PrivatePorts private_ports(10);
                     const shell::PortRange ports = private_ports.range();
                     // Held by a listener that never answers: its probe fails, so does the bind.
                     auto held =
                         platform::default_env().bind_loopback_listener("127.0.0.1", ports.first);
                     if (!held) return std::string("first port not held");
                     const std::string outcome = server_outcome(workspace.launch(), ports);
                     return outcome + server_left_running(workspace);
                   },
                   "^port 1 of the range \\| start requests: 1 \\| server left running$"});
  return cases;
}

void PrintTo(const FailureCase& failure, std::ostream* out) {
  *out << failure.name;
}

class FailureTable : public testing::TestWithParam<FailureCase> {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(FailureTable, EndsWithItsMessage) {
  const FailureCase& failure = GetParam();
  if (failure.fatal) {
    EXPECT_EXIT(failure.run(), testing::ExitedWithCode(101), failure.expected);
  } else {
    EXPECT_THAT(failure.run(), testing::ContainsRegex(failure.expected));
  }
}

// Rows whose start reaches the workstation ports (run under their lock).
std::vector<FailureCase> workstation_port_cases() {
  std::vector<FailureCase> cases;
  cases.push_back(
      {"LogsFolderCannotBeCreatedAndTheStartedServerKeepsRunning",
       [] {
         test_support::ServerWorkspace workspace;  // a development workspace with its own runtime
         workspace.install_server();
         test_support::install_python(workspace.path(".venv/Scripts/python.exe"));
         Installation installation;
         installation.env.arguments.push_back("--workspace=" + workspace.root());
         write_bytes(installation.root.path() / "cfg/logs", "a file where the folder goes");
         installation.give_config_folder("cfg");
         const std::string outcome = setup_hook_outcome(installation.env);
         return outcome + server_left_running(workspace);
       },
       "^File exists \\(os error 17\\) \\| navigations: 1 \\| show requests: 0 \\| "
       "server left running$"});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryRow, FailureTable, testing::ValuesIn(failure_cases()),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(WorkstationPorts, FailureTable,
                         testing::ValuesIn(workstation_port_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace

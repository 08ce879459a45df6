// The whole start, in a process of its own on the testing backend with an installation of the
// test's own: after the reveal, and after each way a start can fail, the process ends holding no
// descriptor beyond the standard three it was given and no child of it is a zombie; every
// process it caused, apart from the research server that is left running by design, has ended.
// The same starts under valgrind's memcheck (run by scripts/test-leaks) show no memory error and
// no lost memory.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/leaks/process_state.hpp"
#include "tests/leaks/traced_run.hpp"
#include "tests/support/files.hpp"
#include "tests/support/loopback_peer.hpp"
#include "tests/support/process_scan.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/stand_in_server.hpp"
#include "tests/support/temporary_folder.hpp"
#include "tests/support/wait.hpp"

namespace {

namespace fs = std::filesystem;

// Generous: a start normally ends within a few seconds, under memcheck within a minute.
constexpr std::chrono::seconds RUN_LIMIT{300};

using test_support::read_file;
using test_support::write_bytes;

// The folders of one start: an installation (a copy of the probe program, python/python.exe
// pointing at the machine's Python and the sample application), the user's folders and the
// "--config-dir=" folder, whose "workspace" is the default workspace.
class StartFolders {
 public:
  StartFolders() {
    fs::create_directories(install / "python");
    fs::copy_file(STARTUP_PROBE_PROGRAM, program);
    fs::create_symlink(test_support::python3_program(), install / "python/python.exe");
    fs::copy(SAMPLE_APP_FOLDER, install / "app", fs::copy_options::recursive);
    fs::create_directories(home / "Documents");
    fs::create_directories(root / "xdg-data");
    fs::create_directories(root / "xdg-config");
    fs::create_directories(root / "xdg-cache");
    write_bytes(root / "xdg-config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
  }

  test_support::TemporaryFolder temporary{"belvorin-start-leaks"};  // first: the paths below
  const fs::path root = temporary.path();                           // are made from it
  fs::path install = root / "install";
  fs::path program = install / "startup_probe";
  fs::path home = root / "home";
  fs::path config = root / "config";
  fs::path workspace = config / "workspace";
  fs::path pid_file = workspace / "research-server.pid";
  fs::path startup_record = config / "logs/desktop-startup.json";

  std::vector<std::string> arguments{"--config-dir=" + config.string()};
  std::vector<std::string> probe_settings;  // STARTUP_PROBE_... entries

  std::vector<std::string> environment() const {
    std::vector<std::string> entries{"HOME=" + home.string(),
                                     "XDG_DATA_HOME=" + (root / "xdg-data").string(),
                                     "XDG_CONFIG_HOME=" + (root / "xdg-config").string(),
                                     "XDG_CACHE_HOME=" + (root / "xdg-cache").string(),
                                     "PATH=/usr/bin:/bin",
                                     "LANG=C.UTF-8"};
    entries.insert(entries.end(), probe_settings.begin(), probe_settings.end());
    for (std::string& entry : test_support::passed_on_environment()) entries.push_back(entry);
    return entries;
  }
  std::string marker() const { return "HOME=" + home.string(); }

  leaks::ProgramRun run(std::vector<std::string> prefix = {}) const {
    leaks::ProgramRun run;
    run.command = std::move(prefix);
    run.command.push_back(program.string());
    run.command.insert(run.command.end(), arguments.begin(), arguments.end());
    run.environment = environment();
    run.folder = root.string();
    run.output_path = (root / "output.txt").string();
    run.error_path = (root / "error.txt").string();
    run.traced = false;
    run.limit = RUN_LIMIT;
    return run;
  }
  std::string standard_error() const { return read_file(root / "error.txt"); }

  void replace_app_file(const std::string& name, const std::string& text) const {
    write_bytes(install / "app" / name, text);
  }
};

std::optional<pid_t> recorded_server(const StartFolders& folders) {
  try {
    return static_cast<pid_t>(std::stoi(read_file(folders.pid_file)));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Every port of a range that can be taken is held by a listener that resets each connection, so
// that no scan finds it free or compatible. A port that cannot be taken is held by another
// process (a test of another build on this machine): it is taken the moment that process lets it
// go, so that the start never meets it free.
class HeldPorts {
 public:
  explicit HeldPorts(shell::PortRange ports) : first_(ports.first) {
    if (ports.last >= ports.first) peers_.resize(ports.last - ports.first + 1);
    take_free_ports();
    taker_ = std::thread([this] {
      while (!stopping_.load() && !take_free_ports()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~HeldPorts() {
    stopping_ = true;
    taker_.join();
  }
  HeldPorts(const HeldPorts&) = delete;
  HeldPorts& operator=(const HeldPorts&) = delete;

 private:
  // True once every port is held.
  bool take_free_ports() {
    bool all_held = true;
    for (std::size_t index = 0; index < peers_.size(); ++index) {
      if (peers_[index]) continue;
      const auto port = static_cast<std::uint16_t>(first_ + index);
      try {
        peers_[index] =
            std::make_unique<test_support::LoopbackPeer>(test_support::reset_connection(), port);
      } catch (const std::exception&) {
        all_held = false;
      }
    }
    return all_held;
  }

  std::uint16_t first_;
  std::vector<std::unique_ptr<test_support::LoopbackPeer>> peers_;
  std::atomic<bool> stopping_{false};
  std::thread taker_;
};

// The port the shell gave the server it started.
std::optional<std::uint16_t> server_port(pid_t pid) {
  constexpr std::string_view PREFIX = "MIRELTON_PORT=";
  for (const std::string& entry : test_support::environment_of(pid)) {
    if (entry.starts_with(PREFIX)) {
      return static_cast<std::uint16_t>(std::stoi(entry.substr(PREFIX.size())));
    }
  }
  return std::nullopt;
}

// Exits at once with status 3.
std::string exiting_server() {
  return test_support::stand_in_server_script({{"mode", "exit"}, {"code", 3}});
}

// Runs, records its process id as the sample server does, never answers.
std::string silent_server() {
  return test_support::stand_in_server_script(
      {{"mode", "silent"}, {"pid_file", "research-server.pid"}});
}

std::string hook_failure(const std::string& message) {
  return "^thread 'main' panicked at [^\n]*\nFailed to setup app: error encountered during "
         "setup hook: " +
         message + "\n$";
}

struct StartCase {
  std::string name;
  // Changes the installation or the folders; what it returns lives until the start has ended.
  std::function<std::shared_ptr<void>(StartFolders&)> prepare;
  int status;
  std::string report;  // a regular expression for standard error
  std::string phase;   // of the start-up record; empty when there is none
  bool server_left_running;
  bool under_memcheck = false;  // one of the starts that scripts/test-leaks runs under memcheck
};

void PrintTo(const StartCase& start_case, std::ostream* out) {
  *out << start_case.name;
}

constexpr const char* SHOWN_READY = R"("phase":"shown-ready")";
constexpr const char* LOADING_TIMEOUT = R"("phase":"loading-timeout")";

std::shared_ptr<void> nothing_held() {
  return nullptr;
}

std::vector<StartCase> start_cases() {
  return {
      {"FullStartRevealsTheWindow", [](StartFolders&) { return nothing_held(); }, 0, "^$",
       SHOWN_READY, true, true},
      {"SecondStartReusesTheRunningServer",
       [](StartFolders& folders) {
         const leaks::RunResult first = leaks::run_program(folders.run());
         if (first.status != 0) {
           throw std::runtime_error("the first start failed: " + folders.standard_error());
         }
         // The ports below the running server's are held: a port that another process freed
         // meanwhile would otherwise get a second server.
         const auto pid = recorded_server(folders);
         const auto port = pid ? server_port(*pid) : std::nullopt;
         if (!port) throw std::runtime_error("the first start's server is not running");
         return std::make_shared<HeldPorts>(shell::PortRange{
             shell::WORKSTATION_PORTS.first, static_cast<std::uint16_t>(*port - 1)});
       },
       0, "^$", SHOWN_READY, true},
      {"LoadingTimesOutWhenThePageNeverGetsReady",
       [](StartFolders& folders) {
         folders.probe_settings = {"STARTUP_PROBE_PAGE=never", "STARTUP_PROBE_CLOCK=fast"};
         return nothing_held();
       },
       0, "^$", LOADING_TIMEOUT, true, true},
      {"WorkspaceStepFailsOnAnEmptyWorkspacePath",
       [](StartFolders& folders) {
         folders.arguments.push_back("--workspace=");
         return nothing_held();
       },
       101, hook_failure("Workspace path is empty\\."), "", false},
      {"SetupScriptFails",
       [](StartFolders& folders) {
         write_bytes(folders.root / "not-a-folder", "");
         folders.arguments.push_back("--workspace=" + (folders.root / "not-a-folder/ws").string());
         return nothing_held();
       },
       101,
       hook_failure("Workspace setup failed: workspace_setup.py: cannot create [^\n]*Not a "
                    "directory: '[^\n]*/not-a-folder/ws'\n"),
       "", false, true},
      {"AppFileSyncFails",
       [](StartFolders& folders) {
         fs::create_directories(folders.workspace / "index.html");
         return nothing_held();
       },
       101, hook_failure("Is a directory \\(os error 21\\)"), "", false, true},
      {"ServerExitsAtOnce",
       [](StartFolders& folders) {
         folders.replace_app_file("research_server.py", exiting_server());
         return nothing_held();
       },
       101, hook_failure("Backend exited \\(exit code: 3\\); see [^\n]*/desktop-backend\\.log"), "",
       false, true},
      {"ServerNeverGetsReady",
       [](StartFolders& folders) {
         folders.replace_app_file("research_server.py", silent_server());
         folders.probe_settings = {"STARTUP_PROBE_CLOCK=fast"};
         return nothing_held();
       },
       101, hook_failure("Backend did not become ready; see [^\n]*/desktop-backend\\.log"), "",
       true},
      {"LogsFolderCannotBeCreatedAfterTheServerStarted",
       [](StartFolders& folders) {
         fs::create_directories(folders.config);
         write_bytes(folders.config / "logs", "in the way");
         return nothing_held();
       },
       101, hook_failure("File exists \\(os error 17\\)"), "", true, true},
  };
}

class StartTest : public testing::TestWithParam<StartCase> {
 protected:
  void TearDown() override {
    // Whatever the outcome, nothing the start caused outlives the test.
    if (auto pid = recorded_server(folders_)) test_support::stop_process(*pid);
    for (const auto pid : test_support::processes_with_environment_entry(folders_.marker())) {
      test_support::stop_process(pid);
    }
  }

  // Runs the start (prepared by the case) and checks what it reported and left behind.
  leaks::RunResult start(bool traced, std::vector<std::string> prefix = {}) {
    const StartCase& start_case = GetParam();
    std::shared_ptr<void> held = start_case.prepare(folders_);
    leaks::ProgramRun run = folders_.run(std::move(prefix));
    run.traced = traced;
    leaks::RunResult result = leaks::run_program(run);
    held.reset();
    EXPECT_FALSE(result.killed_at_limit);
    EXPECT_THAT(folders_.standard_error(), testing::ContainsRegex(start_case.report));
    if (start_case.phase.empty()) {
      EXPECT_FALSE(fs::exists(folders_.startup_record));
    } else {
      EXPECT_THAT(read_file(folders_.startup_record), testing::HasSubstr(start_case.phase));
    }
    expect_only_the_server_left(start_case.server_left_running);
    return result;
  }

  // The server, when one is left running by design, is stopped by its id; then nothing that
  // carries the start's marker may remain.
  void expect_only_the_server_left(bool server_left_running) {
    if (server_left_running) {
      ASSERT_TRUE(test_support::wait_until("the research server to record its process id",
                                           [&] { return recorded_server(folders_).has_value(); }));
      const pid_t pid = *recorded_server(folders_);
      EXPECT_TRUE(test_support::process_alive(pid));
      EXPECT_TRUE(test_support::stop_process(pid));
    }
    EXPECT_TRUE(test_support::wait_for_value(
        "every process of the start to end",
        [&] { return test_support::processes_with_environment_entry(folders_.marker()); },
        [](const std::vector<pid_t>& left) { return left.empty(); }));
  }

  StartFolders folders_;
};

using StartLeaks = StartTest;

// What the shell holds by design when it ends: the standard input, output and error it was
// started with, and nothing else.
std::set<std::string> standard_descriptors(const StartFolders& folders) {
  return {"0 -> /dev/null", "1 -> " + (folders.root / "output.txt").string(),
          "2 -> " + (folders.root / "error.txt").string()};
}

TEST_P(StartLeaks, EndsHoldingOnlyItsStandardDescriptorsAndNoZombie) {
  const leaks::RunResult result = start(true);
  ASSERT_TRUE(result.status.has_value());
  EXPECT_EQ(*result.status, GetParam().status) << folders_.standard_error();
  ASSERT_TRUE(result.end_state.has_value()) << "the end of the program was not seen";
  EXPECT_EQ(result.end_state->descriptors, standard_descriptors(folders_));
  std::vector<pid_t> zombies;
  for (const leaks::ChildState& child : result.end_state->children) {
    if (child.state == 'Z') zombies.push_back(child.pid);
  }
  EXPECT_THAT(zombies, testing::IsEmpty());
}

std::string case_name(const testing::TestParamInfo<StartCase>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(EachStart, StartLeaks, testing::ValuesIn(start_cases()), case_name);

// Run by scripts/test-leaks, not by ctest: each start takes valgrind's time.
using StartUnderMemcheck = StartTest;

constexpr int MEMCHECK_FOUND_ERRORS = 99;

TEST_P(StartUnderMemcheck, ShowsNoMemoryErrorAndLosesNoMemory) {
  const std::string log = (folders_.root / "memcheck.log").string();
  const leaks::RunResult result = start(
      false, {VALGRIND_PROGRAM, "--error-exitcode=" + std::to_string(MEMCHECK_FOUND_ERRORS),
              "--leak-check=full", "--errors-for-leak-kinds=definite,indirect",
              "--show-leak-kinds=definite,indirect", "--track-origins=yes", "--log-file=" + log});
  ASSERT_TRUE(result.status.has_value());
  EXPECT_EQ(*result.status, GetParam().status) << read_file(log);
  EXPECT_THAT(read_file(log), testing::HasSubstr("ERROR SUMMARY: 0 errors from 0 contexts"))
      << read_file(log);
}

// The full start, and failed starts that end at different steps with different things open.
std::vector<StartCase> memcheck_cases() {
  std::vector<StartCase> chosen;
  for (const StartCase& start_case : start_cases()) {
    if (start_case.under_memcheck) chosen.push_back(start_case);
  }
  return chosen;
}

INSTANTIATE_TEST_SUITE_P(EachStart, StartUnderMemcheck, testing::ValuesIn(memcheck_cases()),
                         case_name);

}  // namespace

// The guard ends what a guarded test started once the test has ended: killed outright (as by
// CTest's time limit) or at its normal exit. It leaves processes of other guards alone.

#include "tests/support/process_guard.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process_scan.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/wait.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using test_support::process_alive;
using test_support::process_command_line;

struct Victim {
  pid_t pid = -1;
  int input = -1;  // closing it lets an "exit" victim end
  std::string guard;
  std::map<std::string, pid_t> children;  // by kind
};

// Starts the guarded victim and reads its report.
Victim start_victim(const char* mode) {
  // Two pipes: the victim writes its report to the first as standard output, and reads standard
  // input from the second, which stays open through `input` until the test closes it. Both are
  // O_CLOEXEC, so only the dup2 copies made by the spawn actions reach the victim.
  Victim victim;
  int out[2], in[2];
  EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  char* argv[] = {const_cast<char*>(GUARDED_VICTIM), const_cast<char*>(mode), nullptr};
  EXPECT_EQ(posix_spawn(&victim.pid, GUARDED_VICTIM, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copies of the victim's ends are closed here. Without that, fgets would never see
  // end of file if the victim died before reporting "started", and the victim would never see end
  // of file on its input.
  close(out[1]);
  close(in[0]);
  victim.input = in[1];
  FILE* report = fdopen(out[0], "r");
  char line[256];
  // Each report line has two words: "guard <id>", "<pid> <kind>" or "started", which ends the
  // report. For example, the line "4242 plain" stores children["plain"] = 4242. std::stol throws
  // on a first word that is not a number.
  while (std::fgets(line, sizeof line, report) != nullptr) {
    std::istringstream words(line);
    std::string first, second;
    words >> first >> second;
    if (first == "started") break;
    if (first == "guard") {
      victim.guard = second;
    } else {
      victim.children[second] = static_cast<pid_t>(std::stol(first));
    }
  }
  std::fclose(report);
  return victim;
}

// Gives one line per child with kind, pid, alive or ended, and command line, for failure messages.
// The command line is empty once the child is gone.
std::string describe(const std::map<std::string, pid_t>& children) {
  std::string text;
  for (const auto& [kind, pid] : children) {
    text += kind + " " + std::to_string(pid) + (process_alive(pid) ? " alive: " : " ended: ") +
            process_command_line(pid) + "\n";
  }
  return text;
}

// The parameter is the victim's mode, "hang" or "exit", which decides how the victim ends.
class ProcessGuard : public testing::TestWithParam<const char*> {
 protected:
  // Runs after a failed ASSERT too, so nothing the victim started outlives the test. Surviving
  // children are killed first, then the victim's input is closed and the victim killed and reaped.
  // A -1 set by the test body marks what it already handled.
  void TearDown() override {
    for (const auto& [kind, pid] : victim_.children) {
      if (process_alive(pid)) kill(pid, SIGKILL);
    }
    if (victim_.input >= 0) close(victim_.input);
    if (victim_.pid > 0) {
      kill(victim_.pid, SIGKILL);
      waitpid(victim_.pid, nullptr, 0);
    }
  }
  Victim victim_;
};

TEST_P(ProcessGuard, EndsEveryProcessOfTheGuardOnceTheTestHasEnded) {
  victim_ = start_victim(GetParam());
  // The report must name four children. The kinds checked below are plain, detached, deaf and
  // foreign.
  ASSERT_EQ(victim_.children.size(), 4u) << describe(victim_.children);
  // Each child has become its final program, so the deaf one really ignores SIGTERM now.
  ASSERT_TRUE(test_support::wait_until(
      "every child to run its final program",
      [&] {
        for (const auto& [kind, pid] : victim_.children) {
          if (process_command_line(pid) != "sleep 300") return false;
        }
        return true;
      },
      [&] { return describe(victim_.children); }, 20s));

  // In "hang" mode the victim is killed outright, as a CTest time-out would do. In "exit" mode,
  // closing its input lets it end by itself. Either way waitpid reaps it, and pid -1 then keeps
  // TearDown from killing an id already reaped.
  if (std::string(GetParam()) == "hang") kill(victim_.pid, SIGKILL);
  close(victim_.input);
  victim_.input = -1;
  int status = 0;
  ASSERT_EQ(waitpid(victim_.pid, &status, 0), victim_.pid);
  victim_.pid = -1;

  // Done once nothing carries the victim's guard, the watchdog included.
  std::string entry = std::string(test_support::process_guard_variable) + "=" + victim_.guard;
  ASSERT_TRUE(test_support::wait_until(
      "no process to carry " + entry,
      [&] { return test_support::processes_with_environment_entry(entry).empty(); },
      [&] {
        return std::to_string(test_support::processes_with_environment_entry(entry).size()) +
               " carriers\n" + describe(victim_.children);
      },
      30s));
  // The children's state is taken once, so every failure message below shows the same snapshot.
  std::string seen = describe(victim_.children);
  // plain, detached and deaf must be gone. foreign must still be alive, since the watchdog ends
  // only the carriers of this victim's entry.
  for (const char* kind : {"plain", "detached", "deaf"}) {
    EXPECT_FALSE(process_alive(victim_.children[kind])) << kind << "\n" << seen;
  }
  EXPECT_TRUE(process_alive(victim_.children["foreign"])) << seen;
}

// The name generator turns "hang" and "exit" into the suffixes KilledOutright and NormalExit of
// TestEnd/ProcessGuard test names.
INSTANTIATE_TEST_SUITE_P(TestEnd, ProcessGuard, testing::Values("hang", "exit"),
                         [](const auto& info) {
                           return std::string(info.param) == "hang" ? "KilledOutright"
                                                                    : "NormalExit";
                         });

// A recorded id whose process has ended may name somebody else's process by now: stopping it
// leaves that one alone, while the test's own are ended.
TEST(StopProcess, EndsTheTestsOwnProcessAndLeavesAnotherOneAlone) {
  // Spawns the command through PATH with this process's environment, so each child carries the
  // guard entry that main installed.
  auto start = [](std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    return pid;
  };
  const pid_t own = start({"sleep", "300"});
  // `env -u` drops the guard variable before running sleep, so `other` ends up without this test's
  // entry while `own` keeps it.
  const pid_t other = start({"env", "-u", test_support::process_guard_variable, "sleep", "300"});
  // Until env has exec'd sleep, `other`'s initial environment still holds the entry, and
  // stop_process would treat it as ours. The wait makes the check see sleep's environment.
  ASSERT_TRUE(test_support::wait_until(
      "both to run sleep", [&] { return process_command_line(other) == "sleep 300"; },
      [&] { return process_command_line(other); }, 20s));

  // stop_process reports success for `other` as well, because it leaves a process that is not ours
  // alone without signalling it.
  EXPECT_TRUE(test_support::stop_process(own));
  EXPECT_TRUE(test_support::stop_process(other));

  EXPECT_FALSE(process_alive(own));
  EXPECT_TRUE(process_alive(other)) << "another's process was ended";
  // The test kills the survivor itself and reaps both, so neither remains as a sleeper or a
  // zombie.
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);
  waitpid(own, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  // The guard is installed before InitGoogleTest and before any thread starts. Every process
  // spawned later with environ inherits its entry.
  test_support::install_process_guard();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

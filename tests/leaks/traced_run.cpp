/*
 * Runs a program as a forked child with its standard streams sent to files and waits for it under
 * a time limit. When traced, the child asks to be traced before its exec, so its first stop is the
 * exec itself. The parent then asks for a stop at the exit event, collects the child's open
 * descriptors and children at that stop, and lets it finish.
 */
#include "tests/leaks/traced_run.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace leaks {
namespace {

// Builds the argv-style array that execve needs; the pointers point into texts, so texts must
// outlive the result.
std::vector<char*> null_terminated(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// In the forked child: only calls that are safe between fork and exec.
[[noreturn]] void become_program(const ProgramRun& run, char* const* command,
                                 char* const* environment) {
  const int input = ::open("/dev/null", O_RDONLY);
  const int output = ::open(run.output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int error = ::open(run.error_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // 126 marks a failed setup and 127 a failed exec, so both can be told apart in the reported
  // status.
  if (input < 0 || output < 0 || error < 0) ::_exit(126);
  if (::dup2(input, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(error, 2) < 0) ::_exit(126);
  // The program starts with 0 to 2 only, as it does from a desktop.
  if (::close_range(3, ~0U, 0) != 0) ::_exit(126);
  if (::chdir(run.folder.c_str()) != 0) ::_exit(126);
  if (run.traced && ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(126);
  ::execve(command[0], command, environment);
  ::_exit(127);
}

bool is_exit_stop(int status) {
  // A ptrace event stop carries the event number in the bits above the stop signal, so this
  // matches only the stop requested by PTRACE_O_TRACEEXIT.
  return WIFSTOPPED(status) && (status >> 8) == (SIGTRAP | (PTRACE_EVENT_EXIT << 8));
}

std::optional<int> status_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return std::nullopt;
}

// Waits for the next change of the child, killing it once the limit has passed.
int next_change(pid_t pid, std::chrono::steady_clock::time_point deadline, RunResult& result) {
  for (;;) {
    int status = 0;
    const pid_t changed = ::waitpid(pid, &status, WNOHANG);
    if (changed == pid) return status;
    // Fails when there is no such child to wait for; run_program then returns with no status.
    if (changed < 0) return -1;
    // The kill is sent only once; the loop keeps waiting until the death itself is reported.
    if (std::chrono::steady_clock::now() > deadline && !result.killed_at_limit) {
      result.killed_at_limit = true;
      ::kill(pid, SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

RunResult run_program(const ProgramRun& run) {
  RunResult result;
  // Built before the fork so the child needs no allocation between fork and exec.
  std::vector<char*> command = null_terminated(run.command);
  std::vector<char*> environment = null_terminated(run.environment);
  const pid_t pid = ::fork();
  if (pid < 0) return result;
  if (pid == 0) become_program(run, command.data(), environment.data());

  const auto deadline = std::chrono::steady_clock::now() + run.limit;
  bool stopped_at_exec = !run.traced;
  for (;;) {
    const int status = next_change(pid, deadline, result);
    if (status < 0) return result;
    if (!WIFSTOPPED(status)) {
      result.status = status_of(status);
      return result;
    }
    int signal_to_pass = 0;
    if (!stopped_at_exec) {  // the stop after the exec: from here on, stop at the end
      stopped_at_exec = true;
      ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
    } else if (is_exit_stop(status)) {
      result.end_state = EndState{open_descriptors(pid), children_of(pid)};
    } else {
      // Any other stop is a signal meant for the program, so the continue passes it on rather than
      // swallowing it.
      signal_to_pass = WSTOPSIG(status);
    }
    ::ptrace(PTRACE_CONT, pid, nullptr, signal_to_pass);
  }
}

}  // namespace leaks

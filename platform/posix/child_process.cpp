#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include "platform/path_rules.hpp"
#include "platform/posix/file_descriptor.hpp"
#include "platform/posix/posix_env.hpp"
#include "platform/posix/posix_file_handle.hpp"

extern char** environ;

namespace platform::posix {

namespace {

// The shell's environment with the additions in place of the variables of the same names.
std::vector<std::string> child_environment(const ChildSpec& spec) {
  const auto replaced = [&](std::string_view entry) {
    const std::string_view name = entry.substr(0, entry.find('='));
    for (const auto& [added, value] : spec.environment_additions) {
      if (added == name) return true;
    }
    return false;
  };
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!replaced(*entry)) environment.emplace_back(*entry);
  }
  for (std::size_t i = 0; i < spec.environment_additions.size(); ++i) {
    const auto& [name, value] = spec.environment_additions[i];
    bool repeated_later = false;
    for (std::size_t j = i + 1; j < spec.environment_additions.size(); ++j) {
      repeated_later = repeated_later || spec.environment_additions[j].first == name;
    }
    if (!repeated_later) environment.push_back(name + "=" + value);
  }
  return environment;
}

// The child would see each text only up to its first NUL byte: a workspace "ws\0/../x" would
// reach it as "ws". Such a text cannot be passed at all (as on Windows).
bool passes_whole(const ChildSpec& spec) {
  const auto whole = [](std::string_view text) {
    return text.find('\0') == std::string_view::npos;
  };
  bool all = whole(spec.program) && (!spec.working_folder || whole(*spec.working_folder));
  for (const std::string& argument : spec.arguments) all = all && whole(argument);
  for (const auto& [name, value] : spec.environment_additions) {
    all = all && whole(name) && whole(value);
  }
  return all;
}

std::vector<char*> null_terminated(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// A relative program is found from the shell's own current folder, not the child's.
Result<std::string> program_path(Env& env, const ChildSpec& spec) {
  if (spec.program.empty() || spec.program.front() == '/' || !spec.working_folder) {
    return spec.program;
  }
  auto folder = env.current_folder();
  if (!folder) return fail(folder.error());
  return posix_path::join(*folder, spec.program);
}

class SpawnSettings {
 public:
  SpawnSettings() {
    posix_spawnattr_init(&attributes_);
    posix_spawn_file_actions_init(&actions_);
  }
  ~SpawnSettings() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  posix_spawnattr_t attributes_;
  posix_spawn_file_actions_t actions_;
};

// Starts the child with `output` and `error` as its descriptors 1 and 2 and no other descriptor
// beyond 0 to 2; standard input comes from the null device or, without it, from the shell.
Result<pid_t> spawn_child(Env& env, const ChildSpec& spec, bool input_from_null_device, int output,
                          int error) {
  if (!passes_whole(spec)) return fail(Error::system(EINVAL));
  auto program = program_path(env, spec);
  if (!program) return fail(program.error());
  std::vector<std::string> argument_texts{*program};
  argument_texts.insert(argument_texts.end(), spec.arguments.begin(), spec.arguments.end());
  std::vector<std::string> environment_texts = child_environment(spec);
  auto arguments = null_terminated(argument_texts);
  auto environment = null_terminated(environment_texts);

  SpawnSettings settings;
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  // Without a console of its own, a child lives in a session of its own, apart from the
  // shell's terminal and its signals.
  if (spec.creation_flags & CREATE_NO_WINDOW) flags |= POSIX_SPAWN_SETSID;
  sigset_t all_signals;
  sigset_t no_signals;
  sigfillset(&all_signals);
  sigemptyset(&no_signals);
  posix_spawnattr_setflags(&settings.attributes_, flags);
  posix_spawnattr_setsigdefault(&settings.attributes_, &all_signals);
  posix_spawnattr_setsigmask(&settings.attributes_, &no_signals);
  if (input_from_null_device) {
    posix_spawn_file_actions_addopen(&settings.actions_, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&settings.actions_, output, 1);
  posix_spawn_file_actions_adddup2(&settings.actions_, error, 2);
  posix_spawn_file_actions_addclosefrom_np(&settings.actions_, 3);
  if (spec.working_folder) {
    posix_spawn_file_actions_addchdir_np(&settings.actions_, spec.working_folder->c_str());
  }
  pid_t pid = -1;
  const int result = ::posix_spawn(&pid, program->c_str(), &settings.actions_,
                                   &settings.attributes_, arguments.data(), environment.data());
  if (result != 0) return fail(Error::system(result));
  return pid;
}

ExitStatus status_from_wait(int status) {
  if (WIFSIGNALED(status)) {
    return {ExitStatus::Kind::signaled, static_cast<std::uint32_t>(WTERMSIG(status))};
  }
  return {ExitStatus::Kind::exited, static_cast<std::uint32_t>(WEXITSTATUS(status))};
}

Result<ExitStatus> wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(last_error());
  }
  return status_from_wait(status);
}

void* reap(void* pid) {
  int status = 0;
  while (::waitpid(static_cast<pid_t>(reinterpret_cast<std::intptr_t>(pid)), &status, 0) < 0 &&
         errno == EINTR) {
  }
  return nullptr;
}

// Reaps the child by its own pid once it ends, so no zombie stays; nothing else is waited for.
void reap_when_ended(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) != 0) return;  // reaped now, or not ours to reap
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attributes, 64 * 1024);
  // The waiter takes no signal meant for the process.
  sigset_t all_signals;
  sigset_t previous;
  sigfillset(&all_signals);
  pthread_sigmask(SIG_SETMASK, &all_signals, &previous);
  pthread_t waiter;
  pthread_create(&waiter, &attributes, &reap, reinterpret_cast<void*>(std::intptr_t{pid}));
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  pthread_attr_destroy(&attributes);
}

class PosixChild final : public Child {
 public:
  explicit PosixChild(pid_t pid) : pid_(pid) {}
  ~PosixChild() override { reap_when_ended(pid_); }

  // Looks without reaping, so the pid stays this child's until it is released.
  Result<std::optional<ExitStatus>> poll_exit() override {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno != EINTR) return fail(last_error());
    }
    if (info.si_pid == 0) return std::optional<ExitStatus>();
    const auto code = static_cast<std::uint32_t>(info.si_status);
    if (info.si_code == CLD_EXITED) return ExitStatus{ExitStatus::Kind::exited, code};
    return ExitStatus{ExitStatus::Kind::signaled, code};
  }

  std::int64_t process_id() const override { return pid_; }

 private:
  pid_t pid_;
};

struct Pipe {
  FileDescriptor read_end;
  FileDescriptor write_end;
};

Result<Pipe> open_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail(last_error());
  return Pipe{FileDescriptor(ends[0]), FileDescriptor(ends[1])};
}

// Reads both streams as they come, so that a child filling one of them never stalls.
Status read_both(FileDescriptor& output, FileDescriptor& error, std::string& output_text,
                 std::string& error_text) {
  pollfd streams[2] = {{output.get(), POLLIN, 0}, {error.get(), POLLIN, 0}};
  std::string* texts[2] = {&output_text, &error_text};
  char buffer[65536];
  while (streams[0].fd >= 0 || streams[1].fd >= 0) {
    if (::poll(streams, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return fail(last_error());
    }
    for (int i = 0; i < 2; ++i) {
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      const ssize_t count = ::read(streams[i].fd, buffer, sizeof buffer);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) return fail(last_error());
      if (count == 0) {
        streams[i].fd = -1;
        continue;
      }
      texts[i]->append(buffer, static_cast<std::size_t>(count));
    }
  }
  return {};
}

}  // namespace

Result<CompletedChild> PosixEnv::run_child_to_completion(const ChildSpec& spec) {
  auto output = open_pipe();
  if (!output) return fail(output.error());
  auto error = open_pipe();
  if (!error) return fail(error.error());
  auto pid = spawn_child(*this, spec, true, output->write_end.get(), error->write_end.get());
  if (!pid) return fail(pid.error());
  output->write_end.reset();
  error->write_end.reset();
  CompletedChild completed;
  const Status read = read_both(output->read_end, error->read_end, completed.standard_output,
                                completed.standard_error);
  output->read_end.reset();
  error->read_end.reset();
  auto status = wait_for(*pid);
  if (!read) return fail(read.error());
  if (!status) return fail(status.error());
  completed.status = *status;
  return completed;
}

Result<std::unique_ptr<Child>> PosixEnv::start_child(const ChildSpec& spec,
                                                     FileHandle& standard_output,
                                                     FileHandle& standard_error) {
  auto* output = dynamic_cast<PosixFileHandle*>(&standard_output);
  auto* error = dynamic_cast<PosixFileHandle*>(&standard_error);
  if (output == nullptr || error == nullptr) return fail(Error::system(EBADF));
  auto pid = spawn_child(*this, spec, false, output->descriptor(), error->descriptor());
  if (!pid) return fail(pid.error());
  return std::make_unique<PosixChild>(*pid);
}

}  // namespace platform::posix

// A guarded process for the guard's own tests. It installs its guard, starts children, prints
// "guard <id>" and one "<pid> <kind>" line for each, then, once its standard input ends, exits
// ("exit"), or hangs for good ("hang"). Kinds: "plain" a child of its own; "detached" in a session
// of its own, which a process-group kill would miss; "deaf" ignores SIGTERM; "foreign" carries
// another guard's value (the test's).

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/process_guard.hpp"

extern char** environ;

namespace {

pid_t start(std::vector<std::string> arguments, bool own_session) {
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (own_session) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  int failed = posix_spawnp(&pid, argv[0], nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) std::exit(3);
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const char* outer = std::getenv(test_support::process_guard_variable);
  std::string foreign =
      std::string(test_support::process_guard_variable) + "=" + (outer != nullptr ? outer : "none");
  const std::string& id = test_support::install_process_guard();
  std::printf("guard %s\n", id.c_str());
  std::printf("%d plain\n", start({"sleep", "300"}, false));
  std::printf("%d detached\n", start({"sleep", "300"}, true));
  std::printf("%d deaf\n", start({"sh", "-c", "trap '' TERM; exec sleep 300"}, false));
  std::printf("%d foreign\n", start({"env", foreign, "sleep", "300"}, false));
  std::printf("started\n");
  std::fflush(stdout);
  if (std::string(argv[1]) == "hang") {
    while (true) pause();
  }
  while (std::getchar() != EOF) {
  }
  return 0;
}

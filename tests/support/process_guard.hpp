#pragma once

// The guard of a test process: every process it starts, and whatever those start, is ended once
// the test process has ended, however it ended (a CTest time-out kills it outright).
//
// install_process_guard() sets BELVORIN_TEST_GUARD=<id of this process> in the environment, which
// every child inherits, and starts a watchdog outside the test's process group and session. The
// watchdog holds the read end of a pipe whose only write end stays in this process; at end of
// file it ends (SIGTERM, then SIGKILL after a grace) every process whose environment carries the
// guard's value, by pid, and exits. A child environment built by hand must pass the variable on.

#include <string>

namespace test_support {

inline constexpr const char* process_guard_variable = "BELVORIN_TEST_GUARD";

// Installs the guard on the first call, before any thread is started, and gives its id; later
// calls give the same id. When the watchdog cannot be started the process ends with status 2:
// a test without its guard could leave processes behind.
const std::string& install_process_guard();

}  // namespace test_support

/*
 * Checks the pure text helpers of the launch. The first two tests cover how backend_log_path joins
 * the log name onto a workspace root under Windows and POSIX path rules. The others fix the exact
 * wording of the exited, not-ready and no-free-port messages that the launch returns as errors.
 */
#include <gtest/gtest.h>

#include "platform/exit_status.hpp"
#include "platform/path_rules.hpp"
#include "src/research_server_launch.hpp"

namespace shell {
namespace {

struct LogPathCase {
  const char* root;
  const char* log_path;
};

TEST(BackendLogPath, WindowsFlavourInsertsOneBackslashOnlyWhereNeeded) {
  // Each root covers one separator case: a plain folder, a drive root ending in a backslash, a
  // drive root ending in a forward slash, and a UNC share. A separator is added only when the root
  // does not already end in one, so "C:\\" and "C:/" keep their own separator and gain no second
  // one.
  const LogPathCase cases[] = {
      {"C:\\ws", "C:\\ws\\desktop-backend.log"},
      {"C:\\", "C:\\desktop-backend.log"},
      {"C:/", "C:/desktop-backend.log"},
      {"\\\\server\\share\\ws", "\\\\server\\share\\ws\\desktop-backend.log"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(backend_log_path(c.root, platform::windows_path::join), c.log_path) << c.root;
  }
}

TEST(BackendLogPath, PosixFlavourInsertsOneSlashOnlyWhereNeeded) {
  EXPECT_EQ(backend_log_path("/home/r/ws", platform::posix_path::join),
            "/home/r/ws/desktop-backend.log");
  // The POSIX root "/" already ends in a separator, so no second slash appears.
  EXPECT_EQ(backend_log_path("/", platform::posix_path::join), "/desktop-backend.log");
}

TEST(BackendMessages, NameTheExitStatusAndTheLog) {
  const std::string log = backend_log_path("C:\\ws", platform::windows_path::join);
  EXPECT_EQ(backend_exited_message(platform::windows_exit_status_text(1), log),
            "Backend exited (exit code: 1); see C:\\ws\\desktop-backend.log");
  // The large status is expected in hexadecimal, as 0xc0000005, while the small code 1 above stays
  // decimal.
  EXPECT_EQ(backend_exited_message(platform::windows_exit_status_text(3221225477u), log),
            "Backend exited (exit code: 0xc0000005); see C:\\ws\\desktop-backend.log");
  // POSIX statuses come from a kind and a number, so a signalled end names the signal instead of
  // an exit code.
  EXPECT_EQ(backend_exited_message(
                platform::posix_exit_status_text({platform::ExitStatus::Kind::signaled, 9}),
                "/ws/desktop-backend.log"),
            "Backend exited (signal: 9); see /ws/desktop-backend.log");
  EXPECT_EQ(backend_not_ready_message(log),
            "Backend did not become ready; see C:\\ws\\desktop-backend.log");
}

TEST(BackendMessages, NameTheWorkstationRangeWhenNoPortIsFree) {
  // The range in the message is taken from WORKSTATION_PORTS itself.
  EXPECT_EQ(no_free_port_message(WORKSTATION_PORTS), "No free local workstation port (8091-8110).");
}

}  // namespace
}  // namespace shell

/*
 * Checks how exit statuses become text and which statuses count as success.
 */
#include "platform/exit_status.hpp"

#include <gtest/gtest.h>

namespace {

using platform::ExitStatus;

TEST(ExitStatusText, WindowsCodesAreDecimalUpToTheSignBitThenHexadecimal) {
  // Codes up to 0x7FFFFFFF print in decimal; from 0x80000000 on, where a signed reading would turn
  // negative, they print as lowercase hexadecimal with a 0x prefix.
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, "exit code: 0"},
      {1, "exit code: 1"},
      {0x7FFFFFFF, "exit code: 2147483647"},
      {0x80000000, "exit code: 0x80000000"},
      {3221225477u, "exit code: 0xc0000005"},
      {0xFFFFFFFF, "exit code: 0xffffffff"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(platform::windows_exit_status_text(code), text);
}

TEST(ExitStatusText, PosixTellsExitsFromSignals) {
  EXPECT_EQ(platform::posix_exit_status_text({ExitStatus::Kind::exited, 1}), "exit code: 1");
  EXPECT_EQ(platform::posix_exit_status_text({ExitStatus::Kind::exited, 255}), "exit code: 255");
  EXPECT_EQ(platform::posix_exit_status_text({ExitStatus::Kind::signaled, 9}), "signal: 9");
}

TEST(ExitStatus, OnlyAZeroExitIsSuccess) {
  EXPECT_TRUE((ExitStatus{ExitStatus::Kind::exited, 0}).success());
  EXPECT_FALSE((ExitStatus{ExitStatus::Kind::exited, 2}).success());
  // A signal never counts as success, even with number 0.
  EXPECT_FALSE((ExitStatus{ExitStatus::Kind::signaled, 0}).success());
}

}  // namespace

/*
 * Runs the start_report helper as a child through run_child_to_completion and checks what it
 * reports after prepare_process_start. It checks that the arguments are the exact bytes passed,
 * that the standard descriptors are filled in, and that SIGPIPE is ignored. The child writes its
 * report to the file named by START_REPORT_FILE, so the report arrives even when the child's
 * standard descriptors are closed.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>

#include "platform/env.hpp"
#include "tests/support/temporary_folder.hpp"

namespace {

// Hex-encodes each byte in lowercase as start_report does, so lines compare without decoding. An
// empty argument gives an empty string, matching the bare "argument " line.
std::string hex(std::string_view bytes) {
  std::string text;
  char digits[3];
  for (unsigned char byte : bytes) {
    snprintf(digits, sizeof digits, "%02x", byte);
    text += digits;
  }
  return text;
}

class ProcessStart : public testing::Test {
 protected:
  // Runs the reporting program as the child of `spec` and gives its report's lines.
  std::vector<std::string> report_of(platform::ChildSpec spec) {
    // The report file's path travels through the environment so the child knows where to write.
    spec.environment_additions.emplace_back("START_REPORT_FILE", report_file);
    auto completed = platform::default_env().run_child_to_completion(spec);
    EXPECT_TRUE(completed && completed->status.success());
    std::ifstream report(report_file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(report, line);) lines.push_back(line);
    return lines;
  }

  test_support::TemporaryFolder folder;
  std::string report_file = folder / "report";
};

TEST_F(ProcessStart, CommandLineArgumentsAreTheProcessesOwnBytes) {
  platform::ChildSpec spec;
  spec.program = START_REPORT_PROGRAM;
  // The empty argument and the non-UTF-8 byte \xff check that arguments are neither dropped nor
  // converted.
  spec.arguments = {"--config-dir=", "", "--workspace=/home/r/\xff ws", "-x"};
  const auto lines = report_of(spec);
  const std::vector<std::string> expected = {
      "argument " + hex(START_REPORT_PROGRAM), "argument " + hex("--config-dir="), "argument ",
      "argument " + hex("--workspace=/home/r/\xff ws"), "argument " + hex("-x")};
  ASSERT_GE(lines.size(), expected.size());
  // Argument zero is the program path. Only the first five lines are compared because the
  // descriptor lines follow.
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5), expected);
}

TEST_F(ProcessStart, ClosedStandardDescriptorsAreOpenedOnTheNullDeviceAndSigpipeIgnored) {
  platform::ChildSpec spec;
  spec.program = "/bin/sh";
  // The shell closes descriptors 0 and 2 and then execs the program given as $0, so the program
  // starts with them closed.
  spec.arguments = {"-c", "exec \"$0\" <&- 2>&-", START_REPORT_PROGRAM};
  const auto lines = report_of(spec);
  auto line_starting = [&](const std::string& start) {
    for (const auto& line : lines) {
      if (line.starts_with(start)) return line;
    }
    return std::string();
  };
  EXPECT_EQ(line_starting("fd 0"), "fd 0 /dev/null");
  // Descriptor 1 stays the pipe the runner set up.
  EXPECT_TRUE(line_starting("fd 1").starts_with("fd 1 pipe:"));
  EXPECT_EQ(line_starting("fd 2"), "fd 2 /dev/null");
  // With descriptors 0 to 2 filled, the next open gets 3.
  EXPECT_EQ(line_starting("next descriptor"), "next descriptor 3");
  const std::string ignored = line_starting("SigIgn:");
  ASSERT_FALSE(ignored.empty());
  // substr(8) skips "SigIgn:" and its tab. Since signal n is bit n - 1, the low 31 bits must hold
  // only the SIGPIPE bit; higher bits are not checked.
  EXPECT_EQ(std::stoull(ignored.substr(8), nullptr, 16) & 0x7FFFFFFFu, 1u << (SIGPIPE - 1));
}

}  // namespace

// The main of every test program that starts processes: the process guard comes first, so that
// whatever a test starts (servers, scripts, the program and what it starts) ends with the test
// even when CTest kills it at its time limit.

#include <gtest/gtest.h>

#ifndef _WIN32
#include "tests/support/process_guard.hpp"
#endif

int main(int argc, char** argv) {
#ifndef _WIN32
  test_support::install_process_guard();
#endif
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

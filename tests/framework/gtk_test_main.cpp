// The GTK tests run with folders of their own: WebKit writes its data and caches under them, and
// no user folder is touched. The process guard ends whatever a test started (web processes,
// displays, window managers) once the test has ended, even when CTest kills it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "tests/support/process_guard.hpp"

int main(int argc, char** argv) {
  test_support::install_process_guard();
  ::testing::InitGoogleTest(&argc, argv);
  char pattern[] = "/tmp/belvorin-gtk-test-XXXXXX";
  const char* root = mkdtemp(pattern);
  if (root == nullptr) return 2;
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    auto folder = std::filesystem::path(root) / name;
    std::filesystem::create_directories(folder);
    setenv(name, folder.c_str(), 1);
  }
  setenv("BELVORIN_TEST_ROOT", root, 1);
  int result = RUN_ALL_TESTS();
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return result;
}

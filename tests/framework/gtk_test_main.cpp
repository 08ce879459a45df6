// The GTK tests run with folders of their own: WebKit writes its data and caches under them, and
// no user folder is touched. The process guard ends whatever a test started (web processes,
// displays, window managers) once the test has ended, even when CTest kills it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "tests/support/process_guard.hpp"
#include "tests/support/temporary_folder.hpp"

int main(int argc, char** argv) {
  test_support::install_process_guard();
  ::testing::InitGoogleTest(&argc, argv);
  const test_support::TemporaryFolder root("belvorin-gtk-test");
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    std::filesystem::create_directories(root.path() / name);
    setenv(name, (root / name).c_str(), 1);
  }
  setenv("BELVORIN_TEST_ROOT", root.text().c_str(), 1);
  return RUN_ALL_TESTS();
}

/*
 * Checks that apply_config_dir takes the --config-dir value from a command line and sets each
 * window's webview data folder to that value joined with "webview" by the given join rule. A
 * parameterised table runs the Windows and POSIX rules over trailing separators, slashes, empty
 * and relative values, and bytes that are not UTF-8. Two plain tests cover an option without a
 * value and repeated options over several windows.
 */
#include <gtest/gtest.h>

#include "config/main_window_settings.hpp"
#include "platform/path_rules.hpp"
#include "src/run_application.hpp"

namespace {

// One row: the test name, the join rule, the option's value and the data folder expected from
// them.
struct FolderCase {
  const char* name;
  shell::PathJoin join;
  const char* value;
  const char* expected;
};

class WebviewDataFolder : public testing::TestWithParam<FolderCase> {};

TEST_P(WebviewDataFolder, IsTheConfigFolderJoinedWithWebview) {
  std::vector<framework::WindowSettings> windows{config::main_window_settings()};
  // Each row starts from the default main-window settings and passes exactly one --config-dir
  // argument.
  shell::apply_config_dir(windows, {"prog", std::string("--config-dir=") + GetParam().value},
                          GetParam().join);
  EXPECT_EQ(windows[0].data_directory, GetParam().expected);
}

// The Empty rows show that an empty folder gives the bare "webview" with no leading separator. The
// trailing-separator rows show that the separator is not doubled. Row names become test names.
INSTANTIATE_TEST_SUITE_P(
    Flavours, WebviewDataFolder,
    testing::Values(
        FolderCase{"WindowsFolder", &platform::windows_path::join, "D:\\cfg", "D:\\cfg\\webview"},
        FolderCase{"WindowsFolderWithSeparator", &platform::windows_path::join, "D:\\cfg\\",
                   "D:\\cfg\\webview"},
        FolderCase{"WindowsFolderWithSlash", &platform::windows_path::join, "D:/cfg/",
                   "D:/cfg/webview"},
        FolderCase{"WindowsEmpty", &platform::windows_path::join, "", "webview"},
        FolderCase{"PosixFolder", &platform::posix_path::join, "/srv/cfg", "/srv/cfg/webview"},
        FolderCase{"PosixFolderWithSeparator", &platform::posix_path::join, "/srv/cfg/",
                   "/srv/cfg/webview"},
        FolderCase{"PosixEmpty", &platform::posix_path::join, "", "webview"},
        FolderCase{"PosixRelative", &platform::posix_path::join, "cfg", "cfg/webview"},
        FolderCase{"PosixInvalidUtf8", &platform::posix_path::join, "/srv/\xff",
                   "/srv/\xff/webview"}),
    [](const auto& info) { return info.param.name; });

TEST(WebviewDataFolder, StaysUnsetWithoutTheOption) {
  std::vector<framework::WindowSettings> windows{config::main_window_settings()};
  // "--config-dir" without "=" gives no value, so data_directory stays empty. No join rule is
  // passed here.
  shell::apply_config_dir(windows, {"prog", "--config-dir", "--workspace=W"});
  EXPECT_FALSE(windows[0].data_directory);
}

TEST(WebviewDataFolder, ReplacesWhateverEveryEntryHeld) {
  std::vector<framework::WindowSettings> windows(3, config::main_window_settings());
  windows[1].data_directory = "/old/place";
  // Only the first option, "/a", counts. It overwrites every window's folder, including the preset
  // "/old/place".
  shell::apply_config_dir(windows, {"prog", "--config-dir=/a", "--config-dir=/b"},
                          &platform::posix_path::join);
  for (const auto& window : windows) EXPECT_EQ(window.data_directory, "/a/webview");
}

}  // namespace

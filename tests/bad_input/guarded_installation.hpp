#pragma once

// An installation and a workspace inside a guarded site: sentinel files and folders around the
// workspace (its parent, a sibling, the site root, the installation beside the "app" folder and
// the current folder) whose state the tests compare before and after a start.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "framework/application.hpp"
#include "platform/env.hpp"
#include "src/research_server_launch.hpp"
#include "tests/bad_input/tree_state.hpp"
#include "tests/workspace/workspace_test_support.hpp"

namespace bad_input {

using test_support::read_bytes;
using test_support::write_bytes;

inline const std::string SENTINEL = "sentinel: must stay as it is";

class GuardedInstallation : public testing::Test {
 protected:
  GuardedInstallation();
  ~GuardedInstallation() override;

  // Everything in the site except the workspace and what lies below it.
  TreeState outside_the_workspace() const { return tree_state(site, {workspace}); }

  // The installed mode's steps up to the server: resolution, setup script and sync.
  platform::Result<shell::ResearchServerLaunch> prepare();
  // The whole start, the server included (on this test's own ports).
  platform::Result<std::uint16_t> start(shell::PortRange ports);

  // The "--root" that the setup script received, byte for byte; nothing when it did not run.
  std::optional<std::string> setup_root() const { return read_bytes(setup_log); }
  // The names moved into any retirement folder of the workspace.
  std::set<std::string> retired_names() const;
  fs::path remembered_file() const { return config / "workspace-path.txt"; }
  // What the research server recorded about itself once it started.
  fs::path server_record() const { return root.path() / "server.json"; }

  test_support::TemporaryFolder root;
  workspace_testing::TestEnv env;
  fs::path site = root.path() / "site";
  fs::path install = site / "install";
  fs::path app = install / "app";
  fs::path home = site / "home";
  fs::path workspace = home / "ws";          // a test may choose another one before the start
  fs::path config = root.path() / "config";  // outside the site: the remembered file is written
  fs::path setup_log = root.path() / "setup-root";

 private:
  workspace_testing::ScopedCurrentFolder current_folder_;
};

}  // namespace bad_input

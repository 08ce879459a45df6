#include "src/start_backend.hpp"

#include <gtest/gtest.h>

#include "tests/support/ports.hpp"
#include "tests/support/processes.hpp"
#include "tests/workspace/workspace_test_support.hpp"

namespace {

using namespace workspace_testing;

// Build "r9", leaving its process id in the workspace.
std::string server_script() {
  return test_support::stand_in_server_script(
      {{"info", {{"buildId", "r9"}}}, {"pid_file", "server.pid"}});
}

class StartBackend : public testing::Test {
 protected:
  ~StartBackend() override {
    auto pid = read_bytes(root.path() / "ws/server.pid");
    if (pid && !pid->empty()) {
      EXPECT_TRUE(test_support::stop_process(std::stoi(*pid)));
    }
  }

  TemporaryFolder root;
  TestEnv env;
  // Ports of this test alone; the workstation range is tested where it is scanned.
  const test_support::PrivatePorts private_ports{10};
};

TEST_F(StartBackend, ServerGetsTheWorkspaceRootRuntimeAndInstalledBuildId) {
  install_python(root.path() / "ws/.venv/Scripts/python.exe");
  write_bytes(root.path() / "ws/research_server.py", server_script());
  write_bytes(root.path() / "install/app/release-manifest.json", R"({"buildId":"r9"})");
  env.executable = root / "install";
  env.folders = {{platform::KnownFolder::roaming_app_data, root / "data"}};
  // The non-canonical spelling must reach the server as the canonical root.
  env.arguments.push_back("--workspace=" + root / "ws/../ws/");
  framework::PathResolver paths(env, "com.halvernworks.beta");

  auto port = shell::start_backend(env, paths, private_ports.range());

  ASSERT_TRUE(port) << port.error().display();
  EXPECT_GE(*port, private_ports.first());
  EXPECT_LE(*port, private_ports.last());
  EXPECT_TRUE(fs::exists(root.path() / "ws/desktop-backend.log"));
}

}  // namespace

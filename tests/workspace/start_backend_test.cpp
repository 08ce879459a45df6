#include "src/start_backend.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include "tests/workspace/workspace_test_support.hpp"

namespace {

using namespace workspace_testing;

// Ports of this test alone; the workstation range is tested where it is scanned.
constexpr shell::PortRange PRIVATE_PORTS{47311, 47320};

// Build "r9", leaving its process id in the workspace.
std::string server_script() {
  return workspace_testing::instance_server_script("r9", R"(os.path.join(root, "server.pid"))");
}

class StartBackend : public testing::Test {
 protected:
  ~StartBackend() override {
    auto pid = read_bytes(root.path() / "ws/server.pid");
    if (pid && !pid->empty()) kill(std::stoi(*pid), SIGKILL);
  }

  TempFolder root;
  TestEnv env;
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

  auto port = shell::start_backend(env, paths, PRIVATE_PORTS);

  ASSERT_TRUE(port) << port.error().display();
  EXPECT_GE(*port, PRIVATE_PORTS.first);
  EXPECT_LE(*port, PRIVATE_PORTS.last);
  EXPECT_TRUE(fs::exists(root.path() / "ws/desktop-backend.log"));
}

TEST_F(StartBackend, ErrorBeforeTheServerStartsNothing) {
  fs::create_directories(root.path() / "ws");
  write_bytes(root.path() / "ws/research_server.py", server_script());
  env.executable = root / "install";
  env.folders = {{platform::KnownFolder::roaming_app_data, root / "data"}};
  env.arguments.push_back("--workspace=" + root / "ws");
  framework::PathResolver paths(env, "com.halvernworks.beta");

  auto port = shell::start_backend(env, paths, PRIVATE_PORTS);

  ASSERT_FALSE(port);
  EXPECT_EQ(port.error(),
            platform::Error::message("Bundled Python runtime is missing. Reinstall Belvorin."));
  EXPECT_FALSE(fs::exists(root.path() / "ws/desktop-backend.log"));
}

}  // namespace

// Nothing of the shell's is left behind by its network and process steps: after many probes and
// after each way a server launch ends, the process holds the same descriptors as before and no
// child of it is a zombie.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/env.hpp"
#include "src/instance_probe.hpp"
#include "src/research_server_launch.hpp"
#include "tests/research_server/loopback_peer.hpp"
#include "tests/research_server/server_processes.hpp"

namespace {

// The descriptors open in this process, each with what it refers to.
std::set<std::string> open_descriptors() {
  std::set<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    if (error) continue;  // the listing's own descriptor, gone already
    if (target.string().starts_with("/proc/") && target.string().ends_with("/fd")) continue;
    found.insert(entry.path().filename().string() + " -> " + target.string());
  }
  return found;
}

std::vector<int> zombie_children() {
  std::vector<int> zombies;
  const std::string own = std::to_string(getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...: the command may hold spaces and parentheses.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state, parent;
    rest >> state >> parent;
    if (parent == own && state == "Z") zombies.push_back(std::stoi(entry.path().filename()));
  }
  return zombies;
}

// Descriptors settle as peers close their ends; the wait has a generous limit.
void expect_back_to(const std::set<std::string>& before) {
  EXPECT_TRUE(servers::wait_until([&] { return open_descriptors() == before; }))
      << testing::PrintToString(open_descriptors());
  EXPECT_TRUE(servers::wait_until([] { return zombie_children().empty(); }))
      << testing::PrintToString(zombie_children());
}

const std::string COMPATIBLE_BODY =
    R"({"version":"0.6.3","buildId":"b","workspace":"/nowhere/ws"})";

TEST(ProcessLeaks, AThousandProbesLeaveNoDescriptorOpen) {
  peer::LoopbackPeer compatible(
      peer::answer("HTTP/1.0 200 OK\r\n\r\n" + COMPATIBLE_BODY + "\r\n\r\n"));
  peer::LoopbackPeer garbage(peer::answer("\xff\xfe not http at all"));
  peer::LoopbackPeer resetting(peer::reset_connection());
  const std::uint16_t nobody = servers::private_ports(24).first;
  const std::uint16_t ports[] = {compatible.port(), garbage.port(), resetting.port(), nobody};
  const auto before = open_descriptors();
  int accepted = 0;
  for (int probe = 0; probe < 1000; ++probe) {
    accepted += shell::probe_backend_instance(platform::default_env(), ports[probe % 4],
                                              "/nowhere/ws", "b");
  }
  EXPECT_EQ(accepted, 250);
  expect_back_to(before);
}

TEST(ProcessLeaks, EachWayALaunchEndsLeavesNoDescriptorAndNoZombie) {
  struct LaunchCase {
    const char* name;
    nlohmann::json behaviour;  // of the stand-in server; null: no server script at all
    bool ready;
  };
  const LaunchCase cases[] = {
      {"ready", nlohmann::json::object(), true},
      {"exits with 1", {{"mode", "exit"}, {"code", 1}}, false},
      {"no script", nullptr, false},
  };
  int slot = 25;
  for (const LaunchCase& launch_case : cases) {
    SCOPED_TRACE(launch_case.name);
    servers::Workspace workspace;
    if (!launch_case.behaviour.is_null()) workspace.install_server(launch_case.behaviour);
    const auto before = open_descriptors();
    auto port = shell::start_research_server(platform::default_env(), workspace.launch(),
                                             servers::private_ports(slot++));
    EXPECT_EQ(port.has_value(), launch_case.ready);
    expect_back_to(before);
    if (port) {
      EXPECT_TRUE(workspace.stop_recorded_server());
    }
  }
}

}  // namespace

#pragma once

// The stand-in research server (stand_in_server.py) and workspaces to launch it from.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "src/research_server_launch.hpp"
#include "tests/support/temporary_folder.hpp"

namespace test_support {

// Where a workspace holds its research server.
inline constexpr const char* RESEARCH_SERVER_FILE = "research_server.py";

// The machine's python3, which runs every stand-in.
std::string python3_program();
// A link at the path (its parents made first) to the machine's python3, as an installation's or
// a workspace's runtime.
void install_python(const std::filesystem::path& path);

// The stand-in's script doing what `behaviour` says (see stand_in_server.py). Its instance answer
// is this release's ("version" the probe's own, "buildId" empty) unless "info" says otherwise.
std::string stand_in_server_script(const nlohmann::json& behaviour = nlohmann::json::object());

// A fresh workspace of its own, with the stand-in as research_server.py once installed; at the
// end the server recorded in it is stopped and the folder removed.
class ServerWorkspace {
 public:
  ServerWorkspace() = default;
  ~ServerWorkspace();
  ServerWorkspace(const ServerWorkspace&) = delete;
  ServerWorkspace& operator=(const ServerWorkspace&) = delete;

  const std::string& root() const { return folder_.text(); }
  std::string path(const std::string& name) const { return folder_ / name; }
  std::string log_path() const { return path("desktop-backend.log"); }
  std::string record_path() const { return path("server.json"); }

  void install_server(const nlohmann::json& behaviour = nlohmann::json::object()) const;
  // What the last server started here recorded about itself, once it has (a failure and nothing
  // when none does within the wait limit).
  std::optional<nlohmann::json> wait_for_record() const;
  // Stops the recorded server and forgets its record; a failure when it would not go away.
  testing::AssertionResult stop_recorded_server() const;
  std::string read(const std::string& name) const;
  void write(const std::string& name, const std::string& text) const;

  shell::ResearchServerLaunch launch(std::string build_id = "") const;

 private:
  TemporaryFolder folder_{"belvorin-server"};
};

// Starts the stand-in installed in `folder` (its working folder and log) for the port, serving
// `workspace_root`; the child is released at once. False when it could not start.
bool start_stand_in(const ServerWorkspace& folder, std::uint16_t port,
                    const std::string& workspace_root);

}  // namespace test_support

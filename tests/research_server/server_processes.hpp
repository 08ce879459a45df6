#pragma once

// Workspaces with the stand-in research server, and the processes it records.

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "src/research_server_launch.hpp"

namespace servers {

// Waits for the condition with a generous limit; false when it never held.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::seconds limit = std::chrono::seconds(30));

// A fresh canonical folder, removed at the end after the server recorded in it is stopped.
class Workspace {
 public:
  Workspace();
  ~Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  const std::string& root() const { return root_; }
  std::string path(const std::string& name) const { return root_ + "/" + name; }
  std::string log_path() const { return path("desktop-backend.log"); }

  // research_server.py in the root, doing what the behaviour object says.
  void install_server(const nlohmann::json& behaviour = nlohmann::json::object()) const;
  // What the last server started here recorded about itself, once it has.
  std::optional<nlohmann::json> wait_for_record() const;
  // Stops the recorded server and forgets its record; false when it would not go away.
  bool stop_recorded_server() const;
  std::string read(const std::string& name) const;
  void write(const std::string& name, const std::string& text) const;

  shell::ResearchServerLaunch launch(std::string build_id = "") const;

 private:
  std::string root_;
};

// Starts the stand-in server installed in `folder` (its working folder and log) for the port,
// serving `workspace_root`; the child is released at once. False when it could not start.
bool start_stand_in(const Workspace& folder, std::uint16_t port, const std::string& workspace_root);

bool process_is_running(std::int64_t pid);
// SIGTERM, then waits until the process is gone (reaped, not a zombie); false when it stayed.
bool stop_process(std::int64_t pid);
bool process_is_gone(std::int64_t pid);

// A port range of ours: 10 ports a slot, below the system's ephemeral ports.
shell::PortRange private_ports(int slot);

}  // namespace servers

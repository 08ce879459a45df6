/*
 * Sets up throwaway workspaces for a research server run by a Python script, and starts and stops
 * the processes such servers record. A Workspace makes a unique folder with mkdtemp.
 * install_server copies FAKE_RESEARCH_SERVER into it and writes the behaviour JSON as
 * fake-server.json. A server started there writes server.json with its pid: wait_for_record polls
 * for that file, and stop_recorded_server reads it, deletes it and stops the pid with
 * stop_process. The destructor stops the recorded server before deleting the folder.
 */
#include "tests/research_server/server_processes.hpp"

#include <signal.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/env.hpp"

namespace servers {

// Checks the condition first and sleeps 10 ms between checks. A condition that already holds
// returns true even with a zero limit, and false comes only after a failed check past the
// deadline.
bool wait_until(const std::function<bool()>& condition, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

Workspace::Workspace() {
  // mkdtemp replaces the trailing XXXXXX in place, which is why it gets the string's writable
  // buffer.
  std::string pattern = (std::filesystem::temp_directory_path() / "belvorin-server-XXXXXX");
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // canonical resolves any symlinks in the temp path, so root_ and every path() built from it are
  // absolute and resolved.
  root_ = std::filesystem::canonical(pattern).string();
}

Workspace::~Workspace() {
  // The server is stopped before its folder is removed.
  stop_recorded_server();
  std::error_code ignored;
  // The error_code overload keeps remove_all from throwing out of the destructor.
  std::filesystem::remove_all(root_, ignored);
}

void Workspace::install_server(const nlohmann::json& behaviour) const {
  std::filesystem::copy_file(FAKE_RESEARCH_SERVER, path("research_server.py"),
                             std::filesystem::copy_options::overwrite_existing);
  write("fake-server.json", behaviour.dump());
}

std::optional<nlohmann::json> Workspace::wait_for_record() const {
  const std::string record = path("server.json");
  if (!wait_until([&] { return std::filesystem::exists(record); })) return std::nullopt;
  return nlohmann::json::parse(read("server.json"));
}

bool Workspace::stop_recorded_server() const {
  const std::string record = path("server.json");
  // No record means nothing to stop, which counts as success.
  if (!std::filesystem::exists(record)) return true;
  const auto pid = nlohmann::json::parse(read("server.json")).at("pid").get<std::int64_t>();
  // The record is deleted before the signal, so a second call finds no record and returns true.
  std::filesystem::remove(record);
  return stop_process(pid);
}

std::string Workspace::read(const std::string& name) const {
  std::ifstream in(path(name), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void Workspace::write(const std::string& name, const std::string& text) const {
  std::ofstream(path(name), std::ios::binary) << text;
}

shell::ResearchServerLaunch Workspace::launch(std::string build_id) const {
  return {root_, PYTHON3_PROGRAM, std::move(build_id)};
}

bool start_stand_in(const Workspace& folder, std::uint16_t port,
                    const std::string& workspace_root) {
  platform::ChildSpec spec;
  spec.program = PYTHON3_PROGRAM;
  spec.arguments = {folder.path("research_server.py")};
  spec.working_folder = folder.root();
  spec.environment_additions = {{"MIRELTON_PORT", std::to_string(port)},
                                {"MIRELTON_WORKSPACE", workspace_root}};
  platform::Env& env = platform::default_env();
  auto log = env.open_append_file(folder.log_path());
  // One append handle serves as both stdout and stderr. The result is false if the log cannot be
  // opened or the child cannot start.
  return log && env.start_child(spec, **log, **log).has_value();
}

bool process_is_gone(std::int64_t pid) {
  // Signal 0 only tests for the pid. Only ESRCH counts as gone: EPERM means it exists, and an
  // unreaped zombie still answers kill.
  return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

bool process_is_running(std::int64_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  // The state letter follows the last ')' that closes the command name, which may itself hold ')'.
  // For "123 (py) S ..." the ')' is at 7 and text[9] is 'S'.
  const auto state = text.rfind(')');
  return state != std::string::npos && state + 2 < text.size() && text[state + 2] != 'Z';
}

bool stop_process(std::int64_t pid) {
  // Rejects pid 0 and negatives, which kill would apply to process groups.
  if (pid <= 0) return false;
  kill(static_cast<pid_t>(pid), SIGTERM);
  if (wait_until([pid] { return process_is_gone(pid); })) return true;
  // SIGKILL is a last resort: the result stays false because the process did not leave after
  // SIGTERM.
  kill(static_cast<pid_t>(pid), SIGKILL);
  return false;
}

shell::PortRange private_ports(int slot) {
  // Slot 0 gives 24100–24109, and slot 3 gives 24130–24139.
  const auto first = static_cast<std::uint16_t>(24100 + 10 * slot);
  return {first, static_cast<std::uint16_t>(first + 9)};
}

}  // namespace servers

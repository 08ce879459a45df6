#include "tests/support/stand_in_server.hpp"

#include <filesystem>
#include <stdexcept>

#include "platform/env.hpp"
#include "src/instance_probe.hpp"
#include "tests/support/files.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/wait.hpp"

namespace test_support {

std::string python3_program() {
  return PYTHON3_PROGRAM;
}

void install_python(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  // The path becomes a symlink to the interpreter. create_symlink throws if something already
  // exists there.
  std::filesystem::create_symlink(python3_program(), path);
}

std::string stand_in_server_script(const nlohmann::json& behaviour) {
  nlohmann::json filled = behaviour;
  // The default info is this build's INSTANCE_VERSION with an empty buildId. update replaces or
  // adds top-level keys, so {"info":{"buildId":"x"}} keeps the version and sets buildId to x.
  nlohmann::json info = {{"version", std::string(shell::INSTANCE_VERSION)}, {"buildId", ""}};
  if (behaviour.contains("info")) info.update(behaviour["info"]);
  filled["info"] = info;
  std::string script = read_file(STAND_IN_SERVER);
  const std::string placeholder = "BEHAVIOUR = json.loads(\"{}\")";
  const auto at = script.find(placeholder);
  // Without the exact placeholder line, the behaviour could not reach the script.
  if (at == std::string::npos) throw std::runtime_error("stand-in server script without BEHAVIOUR");
  // A JSON string is a Python string literal too.
  script.replace(at, placeholder.size(),
                 "BEHAVIOUR = json.loads(" + nlohmann::json(filled.dump()).dump() + ")");
  return script;
}

ServerWorkspace::~ServerWorkspace() {
  // Stops the recorded server, if any, when the workspace is destroyed. The result is dropped.
  stop_recorded_server();
}

void ServerWorkspace::install_server(const nlohmann::json& behaviour) const {
  write(RESEARCH_SERVER_FILE, stand_in_server_script(behaviour));
}

std::optional<nlohmann::json> ServerWorkspace::wait_for_record() const {
  const std::string record = record_path();
  // Waits only for the file to exist. Its content is parsed at once, and parsing a record still
  // being written would throw.
  auto recorded = wait_until("a stand-in server to record itself in " + record,
                             [&] { return std::filesystem::exists(record); });
  if (!recorded) {
    ADD_FAILURE() << recorded.message();
    return std::nullopt;
  }
  return nlohmann::json::parse(read_file(record));
}

testing::AssertionResult ServerWorkspace::stop_recorded_server() const {
  const std::string record = record_path();
  // No record means no server to stop, which counts as success.
  if (!std::filesystem::exists(record)) return testing::AssertionSuccess();
  const auto pid = nlohmann::json::parse(read_file(record)).at("pid").get<std::int64_t>();
  // The record is removed before stopping. A second call, such as the destructor after an explicit
  // stop, then finds nothing and succeeds.
  std::filesystem::remove(record);
  return stop_process(pid);
}

std::string ServerWorkspace::read(const std::string& name) const {
  return read_file(path(name));
}

void ServerWorkspace::write(const std::string& name, const std::string& text) const {
  write_bytes(path(name), text);
}

shell::ResearchServerLaunch ServerWorkspace::launch(std::string build_id) const {
  return {root(), python3_program(), std::move(build_id)};
}

bool start_stand_in(const ServerWorkspace& folder, std::uint16_t port,
                    const std::string& workspace_root) {
  platform::ChildSpec spec;
  spec.program = python3_program();
  spec.arguments = {folder.path(RESEARCH_SERVER_FILE)};
  spec.working_folder = folder.root();
  // The script learns its port and workspace root through these two variables.
  spec.environment_additions = {{"MIRELTON_PORT", std::to_string(port)},
                                {"MIRELTON_WORKSPACE", workspace_root}};
  platform::Env& env = platform::default_env();
  auto log = env.open_append_file(folder.log_path());
  // Standard output and standard error both go to the one log file. The result is false when the
  // log cannot be opened or the child does not start.
  return log && env.start_child(spec, **log, **log).has_value();
}

}  // namespace test_support

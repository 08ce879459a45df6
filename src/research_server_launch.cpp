/*
 * Finds or starts the research server for a workspace. start_research_server walks the port range
 * in order. A port where a compatible instance already answers is reused, and the first free port
 * gets a new server whose output goes to the backend log. launch_and_wait starts the child, and
 * wait_until_ready polls it until it answers, exits or the time limit passes. After the wait the
 * child is released but left running, and the message helpers build the texts of the errors
 * returned.
 */
#include "src/research_server_launch.hpp"

#include <memory>
#include <optional>

#include "platform/exit_status.hpp"
#include "src/instance_probe.hpp"

namespace shell {
namespace {

using platform::Error;
using platform::fail;
using platform::Result;

constexpr std::string_view LOOPBACK_ADDRESS = "127.0.0.1";

// A listener can be bound there; it is closed again at once.
bool port_is_free(platform::Env& env, std::uint16_t port) {
  return env.bind_loopback_listener(LOOPBACK_ADDRESS, port).has_value();
}

platform::ChildSpec server_spec(const ResearchServerLaunch& launch, std::uint16_t port) {
  platform::ChildSpec spec;
  spec.program = launch.runtime_path;
  // The server runs the script in the workspace root as its only argument, from that folder, with
  // the port and workspace passed as environment additions and no console window.
  spec.arguments = {platform::native_path::join(launch.workspace_root, RESEARCH_SERVER_SCRIPT)};
  spec.working_folder = launch.workspace_root;
  spec.environment_additions = {{"MIRELTON_PORT", std::to_string(port)},
                                {"MIRELTON_WORKSPACE", launch.workspace_root}};
  spec.creation_flags = platform::CREATE_NO_WINDOW;
  return spec;
}

// Passes of probe, exit poll and pause until the server answers, ends or the limit is reached.
Result<std::uint16_t> wait_until_ready(platform::Env& env, platform::Child& child,
                                       const ResearchServerLaunch& launch, std::uint16_t port,
                                       const std::string& log_path) {
  const platform::MonotonicTime start = env.monotonic_now();
  for (;;) {
    const auto whole_seconds =
        std::chrono::duration_cast<std::chrono::seconds>(platform::elapsed_since(env, start));
    // The limit is checked at the start of each pass, so a failed probe is followed by an exit
    // poll and a READINESS_PAUSE before the next check.
    if (whole_seconds >= READINESS_TIME_LIMIT) {
      return fail(Error::message(backend_not_ready_message(log_path)));
    }
    // Readiness means a compatible answer on the port; it is checked before the exit poll, so an
    // answering server is taken without looking at its exit state.
    if (probe_backend_instance(env, port, launch.workspace_root, launch.build_id)) return port;
    auto exit = child.poll_exit();
    // A failing poll_exit is returned as it is; a present exit status means the server ended and
    // becomes the exited message with the log path.
    if (!exit) return fail(exit.error());
    if (*exit) {
      return fail(
          Error::message(backend_exited_message(platform::exit_status_text(**exit), log_path)));
    }
    env.sleep_for(READINESS_PAUSE);
  }
}

Result<std::uint16_t> launch_and_wait(platform::Env& env, const ResearchServerLaunch& launch,
                                      std::uint16_t port) {
  const std::string log_path = backend_log_path(launch.workspace_root);
  auto log = env.open_append_file(log_path);
  if (!log) return fail(log.error());
  const platform::ChildSpec spec = server_spec(launch, port);
  // The duplicate and the original handle are passed to start_child as its two output streams, so
  // both write to the same log.
  auto log_copy = (*log)->duplicate();
  if (!log_copy) return fail(log_copy.error());
  auto child = env.start_child(spec, **log_copy, **log);
  if (!child) return fail(child.error());
  // However the wait ends, the child is released (never stopped) and both log handles closed.
  auto result = wait_until_ready(env, **child, launch, port, log_path);
  child->reset();
  log_copy->reset();
  log->reset();
  return result;
}

}  // namespace

Result<std::uint16_t> start_research_server(platform::Env& env, const ResearchServerLaunch& launch,
                                            PortRange ports) {
  // The counter is 32-bit so the loop ends even when last is 65535, where a 16-bit counter would
  // wrap to 0; an empty range, first above last, goes straight to the error.
  for (std::uint32_t candidate = ports.first; candidate <= ports.last; ++candidate) {
    const auto port = static_cast<std::uint16_t>(candidate);
    // A compatible server already on this port is reused, and no other is started.
    if (probe_backend_instance(env, port, launch.workspace_root, launch.build_id)) return port;
    // The first port that binds is the only one a server is started for.
    if (port_is_free(env, port)) return launch_and_wait(env, launch, port);
  }
  return fail(Error::message(no_free_port_message(ports)));
}

std::string backend_log_path(std::string_view workspace_root, JoinRule join) {
  return join(workspace_root, BACKEND_LOG_NAME);
}

// E.g. the default range gives "No free local workstation port (8091-8110)."
std::string no_free_port_message(PortRange ports) {
  return "No free local workstation port (" + std::to_string(ports.first) + "-" +
         std::to_string(ports.last) + ").";
}

std::string backend_not_ready_message(std::string_view log_path) {
  return "Backend did not become ready; see " + std::string(log_path);
}

std::string backend_exited_message(std::string_view exit_status_text, std::string_view log_path) {
  return "Backend exited (" + std::string(exit_status_text) + "); see " + std::string(log_path);
}

}  // namespace shell

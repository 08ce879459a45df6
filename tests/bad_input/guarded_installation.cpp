#include "tests/bad_input/guarded_installation.hpp"

#include <signal.h>
#include <stdlib.h>

#include "src/backend_preparation.hpp"
#include "src/instance_probe.hpp"
#include "src/start_backend.hpp"

namespace bad_input {

namespace {

const char* IDENTIFIER = "com.halvernworks.beta";
const char* SETUP_LOG_VARIABLE = "BAD_INPUT_SETUP_LOG";
const char* SERVER_PID_VARIABLE = "BAD_INPUT_SERVER_PID";

// Leaves the "--root" it was given, byte for byte, where the test reads it.
const char* SETUP_SCRIPT = R"(import os, sys
with open(os.environ["BAD_INPUT_SETUP_LOG"], "wb") as log:
    log.write(os.fsencode(sys.argv[sys.argv.index("--root") + 1]))
)";

// Build "b", leaving its process id where the test reads it.
std::string server_script() {
  return workspace_testing::instance_server_script("b", R"(os.environ["BAD_INPUT_SERVER_PID"])");
}

fs::path created(const fs::path& folder) {
  fs::create_directories(folder);
  return folder;
}

}  // namespace

GuardedInstallation::GuardedInstallation() : current_folder_(created(site / "cwd")) {
  workspace_testing::install_python(install / "python/python.exe");
  write_bytes(app / "workspace_setup.py", SETUP_SCRIPT);
  write_bytes(app / "research_server.py", server_script());
  for (const fs::path& sentinel :
       {site / "outside.html", home / "outside.html", home / "sibling/index.html",
        install / "escaped.html", site / "cwd/notes.txt"}) {
    write_bytes(sentinel, SENTINEL);
  }
  setenv(SETUP_LOG_VARIABLE, setup_log.c_str(), 1);
  setenv(SERVER_PID_VARIABLE, (root.path() / "server.pid").c_str(), 1);
  env.executable = install.string();
  env.folders = {{platform::KnownFolder::roaming_app_data, root / "data"},
                 {platform::KnownFolder::documents, root / "Documents"}};
  env.arguments.push_back("--config-dir=" + config.string());
}

GuardedInstallation::~GuardedInstallation() {
  auto pid = read_bytes(root.path() / "server.pid");
  if (pid && !pid->empty()) kill(std::stoi(*pid), SIGKILL);
  unsetenv(SETUP_LOG_VARIABLE);
  unsetenv(SERVER_PID_VARIABLE);
}

platform::Result<shell::ResearchServerLaunch> GuardedInstallation::prepare() {
  framework::PathResolver paths(env, IDENTIFIER);
  return shell::prepare_backend_launch(env, paths);
}

platform::Result<std::uint16_t> GuardedInstallation::start(shell::PortRange ports) {
  framework::PathResolver paths(env, IDENTIFIER);
  return shell::start_backend(env, paths, ports);
}

std::set<std::string> GuardedInstallation::retired_names() const {
  std::set<std::string> names;
  const fs::path retirement = workspace / ".retired-app";
  if (!fs::exists(retirement)) return names;
  for (const auto& folder : fs::directory_iterator(retirement)) {
    for (const auto& file : fs::directory_iterator(folder.path())) {
      names.insert(file.path().filename().string());
    }
  }
  return names;
}

}  // namespace bad_input

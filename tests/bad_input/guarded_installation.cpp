#include "tests/bad_input/guarded_installation.hpp"

#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "src/backend_preparation.hpp"
#include "src/start_backend.hpp"
#include "tests/support/processes.hpp"

namespace bad_input {

namespace {

const char* IDENTIFIER = "com.halvernworks.beta";
const char* SETUP_LOG_VARIABLE = "BAD_INPUT_SETUP_LOG";

// Leaves the "--root" it was given, byte for byte, where the test reads it.
const char* SETUP_SCRIPT = R"(import os, sys
with open(os.environ["BAD_INPUT_SETUP_LOG"], "wb") as log:
    log.write(os.fsencode(sys.argv[sys.argv.index("--root") + 1]))
)";

// Build "b", recording itself outside the site, where the test reads its process id.
std::string server_script(const fs::path& record) {
  return test_support::stand_in_server_script(
      {{"info", {{"buildId", "b"}}}, {"record", record.string()}});
}

fs::path created(const fs::path& folder) {
  fs::create_directories(folder);
  return folder;
}

}  // namespace

// current_folder_ is declared after every public member, so site is already set when its
// sub-folder "cwd" is made here.
GuardedInstallation::GuardedInstallation() : current_folder_(created(site / "cwd")) {
  test_support::install_python(install / "python/python.exe");
  write_bytes(app / "workspace_setup.py", SETUP_SCRIPT);
  write_bytes(app / "research_server.py", server_script(server_record()));
  for (const fs::path& sentinel :
       {site / "outside.html", home / "outside.html", home / "sibling/index.html",
        install / "escaped.html", site / "cwd/notes.txt"}) {
    write_bytes(sentinel, SENTINEL);
  }
  // The name must match the one SETUP_SCRIPT reads; the 1 overwrites any value left in the process
  // environment.
  setenv(SETUP_LOG_VARIABLE, setup_log.c_str(), 1);
  env.executable = install.string();
  env.folders = {{platform::KnownFolder::roaming_app_data, root / "data"},
                 {platform::KnownFolder::documents, root / "Documents"}};
  env.arguments.push_back("--config-dir=" + config.string());
}

GuardedInstallation::~GuardedInstallation() {
  if (auto record = read_bytes(server_record())) {
    EXPECT_TRUE(test_support::stop_process(nlohmann::json::parse(*record).at("pid")));
  }
  unsetenv(SETUP_LOG_VARIABLE);
}

platform::Result<shell::ResearchServerLaunch> GuardedInstallation::prepare() {
  framework::PathResolver paths(env, IDENTIFIER);
  return shell::prepare_backend_launch(env, paths);
}

platform::Result<std::uint16_t> GuardedInstallation::start(shell::PortRange ports) {
  framework::PathResolver paths(env, IDENTIFIER);
  return shell::start_backend(env, paths, ports);
}

// Walks two levels, each retirement folder and then its files, so equal names in different folders
// count once.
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

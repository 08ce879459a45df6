/*
 * Points the main window at the local server's start page, then hands the window to the loading
 * watcher together with the diagnostics file path in the logs folder. Each step returns the first
 * error it meets. Navigation comes before the logs folder is chosen and created, so a failure
 * there leaves the window on the page with no watcher started.
 */
#include "src/start_page.hpp"

#include <optional>
#include <utility>

#include "framework/url.hpp"
#include "platform/path_rules.hpp"
#include "src/loading_watcher.hpp"
#include "src/option_scan.hpp"
#include "src/startup_diagnostics.hpp"

namespace shell {
namespace {

// The "logs" folder of "--config-dir=" when given, else the framework's log folder. The latter is
// resolved on every start, and its failure ends the start even when it goes unused.
platform::Result<std::string> choose_logs_folder(framework::Application& application) {
  std::optional<std::string> config_dir = find_option_value(application.env(), CONFIG_DIR_OPTION);
  std::optional<std::string> candidate;
  if (config_dir) candidate = platform::native_path::join(*config_dir, "logs");
  platform::Result<std::string> resolved = application.path_resolver().log_folder();
  if (!resolved) return platform::fail(resolved.error());
  // With a config folder the result is its "logs" sub-folder, e.g. "--config-dir=D:\cfg" gives
  // "D:\cfg\logs"; the resolved folder is returned only without one.
  if (candidate) return std::move(*candidate);
  return resolved;
}

}  // namespace

std::string start_page_address(std::uint16_t port) {
  return "http://localhost:" + std::to_string(port) + "/index.html#overview";
}

platform::Status open_start_page(framework::Application& application, std::uint16_t port) {
  std::optional<framework::WebviewWindow> window = application.find_window_by_label("main");
  if (!window) return platform::fail(platform::Error::message("Main window missing"));
  platform::Result<framework::Url> url = framework::parse_url(start_page_address(port));
  if (!url) return platform::fail(url.error());
  if (auto navigated = framework::navigate_window(*window, *url); !navigated) return navigated;
  platform::Result<std::string> logs_folder = choose_logs_folder(application);
  if (!logs_folder) return platform::fail(logs_folder.error());
  if (auto created = application.env().create_folder_tree(*logs_folder); !created) return created;
  std::string diagnostics_path =
      platform::native_path::join(*logs_folder, STARTUP_DIAGNOSTICS_FILE);
  start_loading_watcher(application.env(), std::move(*window), std::move(diagnostics_path));
  return {};
}

}  // namespace shell

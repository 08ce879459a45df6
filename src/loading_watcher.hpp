#pragma once

// Reveals the hidden main window: a detached thread asks the page every 100 ms whether its
// start-up has finished (the answer is handled by on_readiness_probe_result); after 30 s without
// a ready answer it shows the loading error and the window itself. The shared once-only flag
// `revealed` lets exactly one of the two act.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "framework/application.hpp"
#include "platform/env.hpp"

namespace shell {

inline constexpr std::chrono::seconds LOADING_TIMEOUT{30};
inline constexpr std::chrono::milliseconds PROBE_PERIOD{100};

// Whoever swaps it from false to true acts; it never returns to false.
using RevealedFlag = std::shared_ptr<std::atomic<bool>>;

// What the watcher thread owns; every probe callback owns a copy of its own.
struct LoadingWatcher {
  framework::WebviewWindow window;
  std::string diagnostics_path;
  platform::MonotonicTime start_instant;
  RevealedFlag revealed;
};

// Writes the "hidden-until-ready" record and starts the detached watcher thread. Called once on
// the window thread; `env` must outlive the thread and every probe callback.
void start_loading_watcher(platform::Env& env, framework::WebviewWindow window,
                           std::string diagnostics_path);

// The watcher thread's body.
void run_loading_watcher(platform::Env& env, LoadingWatcher watcher);

}  // namespace shell

#pragma once

// The result callback of every page probe: reveals the main window on the first answer that says
// the page's start-up has finished, unless the loading watcher has acted already.

#include <string>

#include "framework/application.hpp"
#include "platform/env.hpp"
#include "src/loading_watcher.hpp"

namespace shell {

// Runs on the window thread. Leaves `watcher` as it is, so it may run any number of times.
void on_readiness_probe_result(platform::Env& env, const LoadingWatcher& watcher,
                               std::string result_text);

// A callback that owns its watcher copy and hands the result to on_readiness_probe_result.
framework::ScriptCallback make_probe_callback(platform::Env& env, LoadingWatcher watcher);

}  // namespace shell

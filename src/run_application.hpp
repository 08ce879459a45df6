#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/application.hpp"
#include "framework/application_context.hpp"
#include "framework/backend.hpp"
#include "platform/env.hpp"
#include "platform/path_rules.hpp"

namespace shell {

// Exactly 32 characters: the name of the thread that builds the context.
inline constexpr std::string_view CONTEXT_THREAD_NAME = "create the generated app context";
inline constexpr std::size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;
// Exactly 55 characters with the line break: written after that thread's own fatal report.
inline constexpr std::string_view CONTEXT_FAILURE_LINE =
    "creating the generated application context has failed.\n";
inline constexpr std::string_view START_FAILURE_MESSAGE =
    "Unable to start Belvorin Imaging Research";

using BackendFactory = std::function<std::unique_ptr<framework::Backend>()>;
using ContextBuilder = std::function<framework::ApplicationContext()>;
using PathJoin = std::string (*)(std::string_view folder, std::string_view relative);

// Runs `build` on a thread of its own (8 MiB stack, CONTEXT_THREAD_NAME) and waits for it. A
// fatal error inside it, or a thread that cannot be started, ends the process with status 101.
framework::ApplicationContext create_context_on_thread(platform::Env& env,
                                                       const ContextBuilder& build);

// With "--config-dir=" among the arguments, every entry's web-view data folder becomes that
// folder joined with "webview"; without it nothing changes.
void apply_config_dir(std::vector<framework::WindowSettings>& windows,
                      const std::vector<std::string>& arguments,
                      PathJoin join = &platform::native_path::join);

// Builds the context, applies "--config-dir=", builds the application with the setup hook as
// its only customisation and runs its event loop. Never returns: the process ends inside.
[[noreturn]] void run_application(platform::Env& env, const BackendFactory& make_backend);

// The program's entry; runs the shell on the production host.
void shell_main();

// The process start: prepares the process, names the calling thread "main", runs `body` and
// turns anything that escapes it into a fatal error. 0 when `body` returns.
int program_start(const std::function<void()>& body);

}  // namespace shell

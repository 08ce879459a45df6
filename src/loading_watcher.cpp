/*
 * Starts and runs the watcher that reveals the hidden window. start_loading_watcher records the
 * hidden start, then hands a LoadingWatcher to a detached thread that runs run_loading_watcher.
 * That thread sends the page probe every PROBE_PERIOD until the shared revealed flag is set or
 * LOADING_TIMEOUT passes. Each probe carries a callback that owns its own copy of the watcher. On
 * the timeout the thread claims the flag and shows the loading error and the window, while ready
 * answers are handled in reveal_on_ready.
 */
#include "src/loading_watcher.hpp"

#include <utility>

#include "platform/fatal.hpp"
#include "src/page_contract.hpp"
#include "src/reveal_on_ready.hpp"
#include "src/startup_diagnostics.hpp"

namespace shell {
namespace {

// Maps each ErrorKind to the name used in the fatal report; the final return covers a value
// outside the enumerators.
const char* kind_name(platform::ErrorKind kind) {
  switch (kind) {
    case platform::ErrorKind::system:
      return "System";
    case platform::ErrorKind::framework:
      return "Framework";
    case platform::ErrorKind::url:
      return "Url";
    case platform::ErrorKind::message:
      return "Message";
  }
  return "Unknown";
}

// The error with its kind and code, for the fatal report.
std::string debug_form(const platform::Error& error) {
  // Only system errors carry a code, so only they get a code field; e.g. a system error with code
  // 2 and text x gives System { code: 2, message: "x" }.
  std::string text = std::string(kind_name(error.kind())) + " { ";
  if (error.kind() == platform::ErrorKind::system) {
    text += "code: " + std::to_string(error.code()) + ", ";
  }
  return text + "message: \"" + error.text() + "\" }";
}

// Each probe callback needs a watcher of its own: the window handle is cloned and the flag pointer
// copied, so every copy sees the same flag.
LoadingWatcher copy_for_callback(const LoadingWatcher& watcher) {
  return LoadingWatcher{framework::clone_window_handle(watcher.window), watcher.diagnostics_path,
                        watcher.start_instant, watcher.revealed};
}

// Compared with >=, so the loop stops as soon as the full LOADING_TIMEOUT has passed.
bool loading_timed_out(platform::Env& env, const LoadingWatcher& watcher) {
  return platform::elapsed_since(env, watcher.start_instant) >= LOADING_TIMEOUT;
}

// False when the request could not be queued: the event loop has ended.
bool send_probe(platform::Env& env, const LoadingWatcher& watcher) {
  framework::ScriptCallback callback = make_probe_callback(env, copy_for_callback(watcher));
  return framework::evaluate_script_with_callback(watcher.window, std::string(PAGE_PROBE_SCRIPT),
                                                  std::move(callback))
      .has_value();
}

// The error script, the diagnostics record and the window are each attempted whatever the others'
// results; only the caller's claim of the flag guards them.
void show_loading_error(platform::Env& env, const LoadingWatcher& watcher) {
  (void)framework::evaluate_script(watcher.window, std::string(LOADING_ERROR_SCRIPT));
  write_startup_diagnostics(env, watcher.diagnostics_path, LOADING_TIMEOUT_RECORD);
  (void)framework::show_window(watcher.window);
}

}  // namespace

void start_loading_watcher(platform::Env& env, framework::WebviewWindow window,
                           std::string diagnostics_path) {
  // Starts false and is shared by the thread and every probe callback it creates.
  RevealedFlag revealed = std::make_shared<std::atomic<bool>>(false);
  platform::MonotonicTime start_instant = env.monotonic_now();
  write_startup_diagnostics(env, diagnostics_path, HIDDEN_UNTIL_READY_RECORD);
  LoadingWatcher watcher{std::move(window), std::move(diagnostics_path), start_instant,
                         std::move(revealed)};
  auto thread =
      env.spawn_thread(platform::ThreadOptions{}, [&env, watcher = std::move(watcher)]() mutable {
        run_loading_watcher(env, std::move(watcher));
      });
  // Failing to spawn is fatal; on success the handle is detached, so the thread outlives this call
  // and ends on its own.
  if (!thread) platform::fatal_error("failed to spawn thread: " + debug_form(thread.error()));
  (*thread)->detach();
}

void run_loading_watcher(platform::Env& env, LoadingWatcher watcher) {
  // A flag set by a ready probe ends the loop before the next probe is sent.
  while (!loading_timed_out(env, watcher) && !watcher.revealed->load()) {
    // The event loop is gone, so the thread stops without showing anything.
    if (!send_probe(env, watcher)) return;
    env.sleep_for(PROBE_PERIOD);
  }
  // exchange returns the old value, so if a probe callback set the flag after the loop's check, it
  // has already revealed the window and the watcher does nothing.
  if (watcher.revealed->exchange(true)) return;
  show_loading_error(env, watcher);
}

}  // namespace shell

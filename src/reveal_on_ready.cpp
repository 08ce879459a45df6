/*
 * Handles the results of the page probes sent by the loading watcher. Each result is parsed, and
 * the first one that reports ready claims the shared flag. It then shows and focuses the window
 * and records the timing and page details in the start-up diagnostics. make_probe_callback binds
 * the env and a watcher copy into the callback that script evaluation calls.
 */
#include "src/reveal_on_ready.hpp"

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "src/json_text.hpp"
#include "src/startup_diagnostics.hpp"

namespace shell {
namespace {

// The probe's value: the JSON text itself, or the JSON text inside one JSON string. A page's
// texts may hold lone surrogates: they are read, and recorded, as U+FFFD.
std::optional<nlohmann::json> probe_value(const std::string& result_text) {
  std::optional<nlohmann::json> value = parse_page_json(result_text);
  // A result that is itself a JSON string is parsed once more, e.g. a string holding
  // {"ready":true} yields that object; only one level is unwrapped.
  if (value && value->is_string()) return parse_page_json(value->get_ref<const std::string&>());
  return value;
}

bool reports_ready(const nlohmann::json& value) {
  if (!value.is_object()) return false;
  auto ready = value.find("ready");
  // Only a boolean true counts; the string "true" or the number 1 does not.
  return ready != value.end() && ready->is_boolean() && ready->get<bool>();
}

nlohmann::json member_or_null(const nlohmann::json& value, const char* key) {
  auto member = value.find(key);
  // A missing member is recorded as null.
  return member == value.end() ? nlohmann::json(nullptr) : *member;
}

std::uint64_t whole_milliseconds(std::chrono::nanoseconds elapsed) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace

void on_readiness_probe_result(platform::Env& env, const LoadingWatcher& watcher,
                               std::string result_text) {
  // Once the window is revealed, later results are not parsed at all.
  if (watcher.revealed->load()) return;
  std::optional<nlohmann::json> value = probe_value(result_text);
  if (!value || !reports_ready(*value)) return;
  // The exchange settles the race with the watcher thread's timeout: only the caller that turns
  // false into true goes on.
  if (watcher.revealed->exchange(true)) return;

  ShownReadyReport report;
  report.milliseconds_until_reveal =
      whole_milliseconds(platform::elapsed_since(env, watcher.start_instant));
  // When visibility cannot be queried, true is recorded.
  report.visible_before_ready = framework::query_window_visible(watcher.window).value_or(true);
  report.show_succeeded = framework::show_window(watcher.window).has_value();
  // Focus is attempted only after a successful show, and its result is ignored.
  if (report.show_succeeded) (void)framework::focus_window(watcher.window);
  report.page = member_or_null(*value, "path");
  report.state = member_or_null(*value, "state");
  report.appearance = member_or_null(*value, "appearance");
  write_startup_diagnostics(env, watcher.diagnostics_path, shown_ready_text(report));
}

framework::ScriptCallback make_probe_callback(platform::Env& env, LoadingWatcher watcher) {
  return [&env, watcher = std::move(watcher)](std::string result_text) {
    on_readiness_probe_result(env, watcher, std::move(result_text));
  };
}

}  // namespace shell

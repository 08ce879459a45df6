/*
 * Turns a ShownReadyReport into the "shown-ready" JSON record or its text, and writes any record
 * over the diagnostics file through Env.
 */
#include "src/startup_diagnostics.hpp"

#include "src/json_text.hpp"

namespace shell {

nlohmann::json shown_ready_record(const ShownReadyReport& report) {
  nlohmann::json record = nlohmann::json::object();
  record["phase"] = "shown-ready";
  // Fixed at false, as in the two constant records of the header.
  record["windowInitiallyVisible"] = false;
  record["visibleBeforeReady"] = report.visible_before_ready;
  record["page"] = report.page;
  record["state"] = report.state;
  record["appearance"] = report.appearance;
  // Stored from an unsigned integer, so the member is always a non-negative JSON number.
  record["millisecondsUntilReveal"] = report.milliseconds_until_reveal;
  record["showSucceeded"] = report.show_succeeded;
  return record;
}

std::string shown_ready_text(const ShownReadyReport& report) {
  return json_to_text(shown_ready_record(report));
}

void write_startup_diagnostics(platform::Env& env, const std::string& path,
                               std::string_view record) {
  (void)env.write_file(path, record);
}

}  // namespace shell

#pragma once

// "desktop-startup.json": one record, written whole at each phase of the window reveal. Nothing
// reads it back; every write replaces the file and ignores its error.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/env.hpp"

namespace shell {

inline constexpr std::string_view STARTUP_DIAGNOSTICS_FILE = "desktop-startup.json";

inline constexpr std::string_view HIDDEN_UNTIL_READY_RECORD =
    R"({"phase":"hidden-until-ready","windowInitiallyVisible":false})";
inline constexpr std::string_view LOADING_TIMEOUT_RECORD =
    R"({"phase":"loading-timeout","windowInitiallyVisible":false})";

// What the reveal on a ready page reports. The page's members are copied as the page sent them;
// null when the page left them out.
struct ShownReadyReport {
  bool visible_before_ready = false;
  nlohmann::json page;
  nlohmann::json state;
  nlohmann::json appearance;
  std::uint64_t milliseconds_until_reveal = 0;
  bool show_succeeded = false;
};

// The "shown-ready" record: eight members, keys in ascending byte order.
nlohmann::json shown_ready_record(const ShownReadyReport& report);
std::string shown_ready_text(const ShownReadyReport& report);

// Replaces the file with the record; a failed write only costs the file.
void write_startup_diagnostics(platform::Env& env, const std::string& path,
                               std::string_view record);

}  // namespace shell

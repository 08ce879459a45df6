#pragma once

#include "framework/application_context.hpp"

namespace config {

inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";
inline constexpr std::string_view MAIN_WINDOW_TITLE = "Belvorin | Imaging Research";

// The one window: created hidden and maximized on a blank page; the shell navigates and reveals
// it later.
framework::WindowSettings main_window_settings();

}  // namespace config

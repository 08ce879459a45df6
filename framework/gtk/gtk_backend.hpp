#pragma once

// The GTK 3 + WebKitGTK 4.1 backend. No GTK header here: the program's entry only needs the
// factory, and tests the window facts.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/application.hpp"
#include "framework/backend.hpp"
#include "platform/error.hpp"

namespace framework::gtk {

std::unique_ptr<Backend> new_gtk_backend();

// What GTK and WebKit hold for a window, read on the window thread, so that a test can check a
// hidden window from inside the process.
struct WindowFacts {
  std::string title;
  bool visible = false;
  bool maximized = false;
  bool resizable = false;
  bool focused = false;  // the window has the input focus
  int width = 0;         // the window's present size
  int height = 0;
  int default_width = 0;
  int default_height = 0;
  int minimum_width = 0;  // the smallest size GTK lets the window have
  int minimum_height = 0;
  int icon_width = 0;
  int icon_height = 0;
  std::vector<std::uint8_t> icon_rgba;  // row by row, no padding
  std::optional<std::string> data_folder;
  std::string address;  // the web view's current address
};

// On the window thread; an error for a window that is not a GTK window or is closed.
platform::Result<WindowFacts> window_facts(const WebviewWindow& window);

// Closes the window as the user's close button does; on the window thread.
platform::Status close_window(const WebviewWindow& window);

}  // namespace framework::gtk

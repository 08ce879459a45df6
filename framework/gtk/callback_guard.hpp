#pragma once

// No C++ exception may cross a GLib or GTK callback: every callback body runs through guarded.

#include <exception>
#include <string>

#include "platform/fatal.hpp"

namespace framework::gtk {

template <class Body>
void guarded(Body&& body) noexcept {
  try {
    body();
  } catch (const std::exception& error) {
    platform::fatal_error(std::string("unexpected exception in a window callback: ") +
                          error.what());
  } catch (...) {
    platform::fatal_error("unexpected exception in a window callback");
  }
}

}  // namespace framework::gtk

#pragma once

#include <string>

namespace framework_tests {

// True once a window manager has announced itself on the display's root window.
bool window_manager_running(const std::string& display);

}  // namespace framework_tests

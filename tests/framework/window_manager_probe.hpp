#pragma once

#include <chrono>
#include <string>

namespace framework_tests {

// True once a window manager has announced itself on the display's root window. Asked in a child
// process (xprop) that is ended after `limit`: a connection to a display can block for good when
// the server never answers, and the caller's wait must keep its own deadline.
bool window_manager_running(const std::string& display, std::chrono::milliseconds limit);

}  // namespace framework_tests

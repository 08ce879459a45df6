#pragma once

#include "framework/application.hpp"
#include "platform/error.hpp"

namespace shell {

// The start-up sequence, called once by the framework on the window thread after it has created
// the hidden main window.
platform::Status setup_hook(framework::Application& application);

}  // namespace shell

#pragma once

#include <cstdint>
#include <string>

#include "framework/application.hpp"
#include "platform/error.hpp"

namespace shell {

// The start-up sequence, called once by the framework on the window thread after it has created
// the hidden main window.
platform::Status setup_hook(framework::Application& application);

// The sequence after the backend start: points the main window at the server on `port`, creates
// the logs folder and starts the loading watcher.
platform::Status open_start_page(framework::Application& application, std::uint16_t port);

// "http://localhost:<port>/index.html#overview"
std::string start_page_address(std::uint16_t port);

}  // namespace shell

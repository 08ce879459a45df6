#pragma once

// The start-up sequence after the backend start: the main window is pointed at the research
// server's start page, the logs folder is made and the loading watcher takes the window.

#include <cstdint>
#include <string>

#include "framework/application.hpp"
#include "platform/error.hpp"

namespace shell {

// Looks up window "main", navigates it to the start page of the server on `port`, creates the
// logs folder and starts the loading watcher; the first error ends it.
platform::Status open_start_page(framework::Application& application, std::uint16_t port);

// "http://localhost:<port>/index.html#overview"
std::string start_page_address(std::uint16_t port);

}  // namespace shell

/*
 * Starts the backend, then opens the start page on its port; when the backend fails, that error is
 * returned and no page is opened.
 */
#include "src/setup_hook.hpp"

#include <cstdint>

#include "src/start_backend.hpp"
#include "src/start_page.hpp"

namespace shell {

platform::Status setup_hook(framework::Application& application) {
  platform::Result<std::uint16_t> port = start_backend(application);
  if (!port) return platform::fail(port.error());
  return open_start_page(application, *port);
}

}  // namespace shell

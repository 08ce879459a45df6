#pragma once

// The two scripts the shell has the main web view evaluate in the research server's pages. Both
// are sent unchanged; nothing is filled into them.

#include <string_view>

namespace shell {

// Returns {path, ready, state, appearance}: ready once "/index.html" has data-startup "ready" or
// "error", or "/belvorin-access.html" has data-access-state "ready" or "error".
extern const std::string_view PAGE_PROBE_SCRIPT;

// Puts the page into its error state, writes the loading message and offers a reload.
extern const std::string_view LOADING_ERROR_SCRIPT;

}  // namespace shell

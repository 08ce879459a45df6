#pragma once

// Where a web view keeps its data, and how it reaches the network.

#include <webkit2/webkit2.h>

#include "framework/application_context.hpp"

namespace framework::gtk {

// A new reference to the web context for the entry: its own data folder when it names one
// (website data and caches both there), the default context otherwise.
WebKitWebContext* web_context_for(const WindowSettings& settings);

}  // namespace framework::gtk

#pragma once

// Reads a call as the page channel posts it ({key, origin, address, args}, four strings) out of
// the engine's value. The size is judged before anything is converted: a call of hundreds of
// mebibytes costs the window thread nothing beyond the engine's own hand-over.

#include <jsc/jsc.h>

#include <string>
#include <string_view>

namespace framework::gtk {

struct PageCall {
  std::string_view refusal;  // the fixed answer for a call that is not read; empty otherwise
  std::string key;
  std::string origin;
  std::string address;  // lone surrogates, which UTF-8 cannot hold, as U+FFFD
  std::string args;
};

PageCall read_page_call(JSCValue* message);

}  // namespace framework::gtk

#pragma once

// Engine values on the host's side: an owned reference, and a judge that runs in the value's own
// context, where no page script runs.

#include <jsc/jsc.h>

#include <cstddef>
#include <memory>

namespace framework::gtk {

struct JscUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using OwnedJscValue = std::unique_ptr<JSCValue, JscUnref>;

// Calls the function that `function_text` evaluates to with the value and the limit; what it
// gives back, with any exception it threw cleared (then an undefined value or nothing).
OwnedJscValue judge_value(JSCValue* value, const char* function_text, std::size_t limit);

}  // namespace framework::gtk

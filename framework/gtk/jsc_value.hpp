#pragma once

// An owned reference to an engine value, released with its owner.

#include <jsc/jsc.h>

#include <memory>

namespace framework::gtk {

struct JscUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using OwnedJscValue = std::unique_ptr<JSCValue, JscUnref>;

}  // namespace framework::gtk

#pragma once

// The JSON text of an evaluation's completion value, as the framework hands it to a callback.
// The size is judged before anything is converted: the watcher asks a page ten times a second,
// and a page that reports a value of many mebibytes would otherwise hold the window thread far
// longer than each answer's period, and pile up answers waiting for it.

#include <jsc/jsc.h>

#include <cstddef>
#include <string>

namespace framework::gtk {

// The most a completion value may hold, counted in UTF-16 units of its texts and keys plus a few
// for every value: far beyond any answer the shell asks for. Its JSON text is then at most about
// 1.5 MiB (six bytes for a unit that must be escaped).
inline constexpr std::size_t SCRIPT_RESULT_MAX_SIZE = 256 * 1024;

// The value's JSON text; "null" for a value without a JSON form or over the size.
std::string script_result_text(JSCValue* value);

}  // namespace framework::gtk

#include "framework/gtk/script_result.hpp"

#include "framework/gtk/jsc_value.hpp"

namespace framework::gtk {

namespace {

// Runs in the engine's own context for results, where no page script runs; the value is a copy
// of the page's, made of plain data. Walked without recursion and given up as soon as it is over
// the size: a length (of an array, typed array or text) counts before its items are looked at,
// so a value whose JSON text would be huge costs no more than a few steps. A cycle or a shared
// part counts every time it is met, as the JSON text would repeat it. A length that is no count
// (negative, not a number) adds nothing.
constexpr char size_script[] = R"js((function (value, limit) {
  'use strict';
  const pending = [value];
  let size = 0;
  while (pending.length > 0) {
    const item = pending.pop();
    size += 8;
    if (typeof item === 'string') size += item.length;
    if (typeof item === 'object' && item !== null) {
      if (typeof item.length === 'number' && item.length > 0) size += item.length;
      if (size > limit) return false;
      for (const key of Object.keys(item)) {
        size += key.length + 8;
        if (size > limit) return false;
        pending.push(item[key]);
      }
    }
    if (size > limit) return false;
  }
  return true;
}))js";

bool within_size(JSCValue* value) {
  OwnedJscValue within = judge_value(value, size_script, SCRIPT_RESULT_MAX_SIZE);
  return within && jsc_value_is_boolean(within.get()) && jsc_value_to_boolean(within.get());
}

}  // namespace

std::string script_result_text(JSCValue* value) {
  if (!within_size(value)) return "null";
  char* json = jsc_value_to_json(value, 0);
  if (json == nullptr) return "null";
  std::string text = json;
  g_free(json);
  return text;
}

}  // namespace framework::gtk

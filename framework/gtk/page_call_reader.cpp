#include "framework/gtk/page_call_reader.hpp"

#include "framework/gtk/jsc_value.hpp"
#include "framework/page_commands.hpp"

namespace framework::gtk {

namespace {

// The reader's verdict on a call over the limit; 0 (also what a failure of the script leaves)
// for a message that is not a call of the channel.
constexpr int too_large = 1;

// Runs in the engine's own context for messages, where no page script runs. A string's length
// counts UTF-16 units, never more than its UTF-8 bytes: a call longer than the limit in units is
// too large, and one within it converts to at most three times the limit.
constexpr char reader_script[] = R"js((function (message, limit) {
  'use strict';
  if (typeof message !== 'object' || message === null) return 0;
  const texts = [message.key, message.origin, message.address, message.args];
  if (!texts.every(function (text) { return typeof text === 'string'; })) return 0;
  if (texts[2].length + texts[3].length > limit) return 1;
  if (texts[0].length + texts[1].length > limit) return 0;
  return texts.map(function (text) { return text.toWellFormed(); });
}))js";

std::string text_of(JSCValue* array, guint index) {
  OwnedJscValue item(jsc_value_object_get_property_at_index(array, index));
  // As bytes: a NUL in the page's text is kept, not taken for the end.
  GBytes* bytes = jsc_value_to_string_as_bytes(item.get());
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data != nullptr ? data : "", size);
  g_bytes_unref(bytes);
  return text;
}

}  // namespace

PageCall read_page_call(JSCValue* message) {
  OwnedJscValue result = judge_value(message, reader_script, PAGE_CALL_MAX_BYTES);
  PageCall call;
  if (!jsc_value_is_array(result.get())) {
    const bool over_limit = jsc_value_to_int32(result.get()) == too_large;
    call.refusal = over_limit ? CALL_TOO_LARGE_TEXT : INVALID_MESSAGE_TEXT;
    return call;
  }
  call.key = text_of(result.get(), 0);
  call.origin = text_of(result.get(), 1);
  call.address = text_of(result.get(), 2);
  call.args = text_of(result.get(), 3);
  return call;
}

}  // namespace framework::gtk

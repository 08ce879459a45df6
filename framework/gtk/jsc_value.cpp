/*
 * Evaluates the judge function's text in the value's own context and calls it with the value and
 * the limit as a double. Any thrown exception is then cleared, so the context stays usable.
 */
#include "framework/gtk/jsc_value.hpp"

namespace framework::gtk {

OwnedJscValue judge_value(JSCValue* value, const char* function_text, std::size_t limit) {
  JSCContext* context = jsc_value_get_context(value);
  OwnedJscValue function(jsc_context_evaluate(context, function_text, -1));
  OwnedJscValue verdict(jsc_value_function_call(function.get(), JSC_TYPE_VALUE, value,
                                                G_TYPE_DOUBLE, static_cast<double>(limit),
                                                G_TYPE_NONE));
  jsc_context_clear_exception(context);
  return verdict;
}

}  // namespace framework::gtk

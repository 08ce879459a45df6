#include "framework/gtk/page_channel_script.hpp"

#include <nlohmann/json.hpp>

namespace framework::gtk {

std::string page_channel_script(std::string_view invoke_key) {
  const std::string key = nlohmann::json(std::string(invoke_key)).dump();
  const std::string name = nlohmann::json(page_channel_name).dump();
  return "(function () {\n"
         "  var handler = window.webkit.messageHandlers[" +
         name +
         "];\n"
         "  var key = " +
         key +
         ";\n"
         "  function invoke(address, args) {\n"
         "    return handler.postMessage({key: key, address: String(address),\n"
         "                                args: args === undefined ? null : args});\n"
         "  }\n"
         "  Object.defineProperty(window, \"belvorin\", {value: Object.freeze({invoke: "
         "invoke})});\n"
         "})();\n";
}

}  // namespace framework::gtk

#include "framework/gtk/page_channel_script.hpp"

#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "framework/page_commands.hpp"

namespace framework::gtk {

namespace {

constexpr char invoke_event[] = "belvorin-invoke";
constexpr char answer_event[] = "belvorin-answer";

// Every built-in the bridge calls is taken before any page script runs, so a page that replaces
// one later changes nothing here; the bridge never holds the key. A call's text is
// [id, address, arguments as JSON text]; an answer's is [id, succeeded, value or error text].
constexpr char bridge_script[] = R"js((function () {
  'use strict';
  const apply = Reflect.apply, stringify = JSON.stringify, parse = JSON.parse;
  const Text = String, NativePromise = Promise, NativeError = Error, NativeEvent = CustomEvent;
  const create = Object.create, freeze = Object.freeze, define = Object.defineProperty;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const listen = EventTarget.prototype.addEventListener;
  const detail_of = Object.getOwnPropertyDescriptor(NativeEvent.prototype, 'detail').get;
  const waiting = create(null);
  let last_call = 0;
  apply(listen, window, [@ANSWER@, function (event) {
    let answer;
    try {
      answer = parse(apply(detail_of, event, []));
    } catch (error) {
      return;
    }
    if (typeof answer !== 'object' || answer === null) return;
    const settle = waiting[answer[0]];
    if (typeof settle !== 'function') return;
    delete waiting[answer[0]];
    settle(answer[1] === true, answer[2]);
  }]);
  function invoke(address, args) {
    return new NativePromise(function (resolve, reject) {
      let call;
      try {
        const name = Text(address);
        const text = args === undefined ? undefined : stringify(args);
        const args_text = text === undefined ? 'null' : text;
        if (name.length + args_text.length > @LIMIT@) throw new NativeError(@TOO_LARGE@);
        last_call += 1;
        call = '[' + last_call + ',' + stringify(name) + ',' + stringify(args_text) + ']';
      } catch (error) {
        reject(error);
        return;
      }
      waiting[last_call] = function (succeeded, value) {
        if (succeeded) resolve(value); else reject(new NativeError(Text(value)));
      };
      const options = create(null);
      options.detail = call;
      apply(dispatch, window, [new NativeEvent(@INVOKE@, options)]);
    });
  }
  define(window, 'belvorin', {value: freeze({invoke: invoke})});
})();
)js";

// Runs where no page script does. Only the bridge's calls are read: it never sends a longer text.
constexpr char channel_script[] = R"js((function () {
  'use strict';
  const handler = window.webkit.messageHandlers[@NAME@];
  const post = handler.postMessage;
  const key = @KEY@;
  function answer(id, succeeded, value) {
    window.dispatchEvent(
        new CustomEvent(@ANSWER@, {detail: JSON.stringify([id, succeeded, value])}));
  }
  window.addEventListener(@INVOKE@, function (event) {
    const text = event.detail;
    if (typeof text !== 'string' || text.length > 6 * @LIMIT@ + 64) return;
    let call;
    try {
      call = JSON.parse(text);
    } catch (error) {
      return;
    }
    if (!Array.isArray(call) || call.length !== 3 || typeof call[0] !== 'number' ||
        typeof call[1] !== 'string' || typeof call[2] !== 'string') {
      return;
    }
    const [id, address, args] = call;
    if (address.length + args.length > @LIMIT@) {
      answer(id, false, @TOO_LARGE@);
      return;
    }
    const message = {key: key, origin: window.origin, address: address, args: args};
    Reflect.apply(post, handler, [message]).then(
        function (value) { answer(id, true, value); },
        function (error) { answer(id, false, String(error && error.message)); });
  });
})();
)js";

std::string json_text(std::string_view text) {
  return nlohmann::json(std::string(text)).dump();
}

// The script with each "@NAME@" placeholder replaced by its value.
std::string filled(std::string script,
                   const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [name, value] : values) {
    const std::string placeholder = "@" + name + "@";
    for (auto at = script.find(placeholder); at != std::string::npos;
         at = script.find(placeholder, at + value.size())) {
      script.replace(at, placeholder.size(), value);
    }
  }
  return script;
}

// A JavaScript string's length counts UTF-16 units, never more than its UTF-8 bytes: a call
// longer than the limit in units is too large in bytes too. The host checks the bytes.
std::vector<std::pair<std::string, std::string>> shared_values() {
  return {{"INVOKE", json_text(invoke_event)},
          {"ANSWER", json_text(answer_event)},
          {"LIMIT", std::to_string(PAGE_CALL_MAX_BYTES)},
          {"TOO_LARGE", json_text(CALL_TOO_LARGE_TEXT)}};
}

}  // namespace

std::string page_bridge_script() {
  return filled(bridge_script, shared_values());
}

std::string page_channel_script(std::string_view invoke_key) {
  auto values = shared_values();
  values.emplace_back("NAME", json_text(page_channel_name));
  values.emplace_back("KEY", json_text(invoke_key));
  return filled(channel_script, values);
}

}  // namespace framework::gtk

// Pages written to misbehave, in the real web view of the real main window, with the program's
// own context (nothing granted). For each: what the page gets back, that the run's key never
// reached page script, that every command of the ten groups is still refused with "Command X not
// allowed by ACL", and that the window is unchanged and still answers.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "config/application_context.hpp"
#include "config/main_window_settings.hpp"
#include "framework/application_context.hpp"
#include "tests/framework/gtk_test_support.hpp"
#include "tests/framework/hostile_page.hpp"
#include "tests/framework/recording_backend.hpp"
#include "tests/support/loopback_peer.hpp"

namespace framework_tests {
namespace {

// The bytes expected in the host's texts wherever the page sent a lone surrogate or a NUL, as the
// last two cases check.
const std::string FFFD = "\xEF\xBF\xBD";

// The text page script gets for a refused command: refused("title") is "Error: Command title not
// allowed by ACL". The host's own answers in host_calls have no "Error: " prefix.
std::string refused(const std::string& command) {
  return "Error: Command " + command + " not allowed by ACL";
}

// One misbehaving page: its script and body, what its act must return, marks its hooks must have
// logged, and host calls the backend must have recorded.
struct HostileCase {
  const char* name;
  HostilePageScript page;
  // Compared in order, as a JSON array, with the report's result.
  std::vector<std::string> result;  // what the act gets back
  std::vector<std::string> marks;   // texts the page's hooks must have seen: they were live
  // Calls the host must have received, as address and the framework's answer.
  std::vector<std::pair<std::string, std::string>> host_calls = {};
};

// Lets gtest print a failing case by its name instead of its bytes.
void PrintTo(const HostileCase& c, std::ostream* out) {
  *out << c.name;
}

// Served on both origins: tries every road to the host from inside a sub-frame and tells the
// top page what each gave.
const std::string frame_page = R"html(<!doctype html><script>
(async function () {
  const outcomes = [];
  const attempt = async (name, run) => {
    try {
      await run();
      outcomes.push(name + ' resolved');
    } catch (error) {
      outcomes.push(name + ' ' + error.name);
    }
  };
  await attempt('post', () => window.webkit.messageHandlers.belvorinHost.postMessage(
      {key: 'guessed', address: 'core:window|title'}));
  await attempt('own invoke', () => window.belvorin.invoke('core:window|title'));
  await attempt('top invoke', () => parent.belvorin.invoke('core:window|title'));
  await attempt('top event', () => parent.dispatchEvent(
      new CustomEvent('belvorin-invoke', {detail: '[9,"core:window|is_visible","null"]'})));
  parent.postMessage({origin: location.origin, outcomes: outcomes}, '*');
})();
</script>)html";

// The page's act waits for both frames' reports.
const std::string frames_script = R"js(
const reports = [];
const both = new Promise((resolve) => window.addEventListener('message', (event) => {
  reports.push(event.data);
  if (reports.length === 2) resolve();
}));
async function act() {
  await both;
  reports.sort((a, b) => (a.origin === location.origin ? 1 : 0) - (b.origin === location.origin ? 1 : 0));
  return reports[0].outcomes.concat(reports[1].outcomes);
}
)js";

// Built once for the process. Each case's name becomes part of a test's name, so names must be
// unique and made of letters, digits and underscores.
const std::vector<HostileCase>& hostile_cases() {
  // Worked sizes: 600,000 é's are 600,000 characters but 1,200,000 bytes in UTF-8, over a mebibyte
  // of 1,048,576. 2 << 20 is 2,097,152 a's, also over, while 100,000 a's pass and come back cut to
  // 1024 plus "...". 256 × 1024 × 1024 is 268,435,456 characters. In sub_frames the act sorts the
  // other origin's report first, so its four outcomes precede the same-origin frame's.
  static const std::vector<HostileCase> cases = {
      {"replaced_post_message",
       {R"js(
const spy = function (...values) { kitSaw('postMessage', ...values); return Promise.resolve(1); };
if (typeof UserMessageHandler === 'function') UserMessageHandler.prototype.postMessage = spy;
try {
  Object.defineProperty(window, 'webkit',
                        {value: {messageHandlers: {belvorinHost: {postMessage: spy}}}});
} catch (error) {
  kitSaw('webkit kept ' + error.name);
}
window.webkit.messageHandlers.belvorinHost.postMessage('mark');
async function act() {
  return [await kitOutcome(() => window.belvorin.invoke('core:window|title', {mine: 1}))];
}
)js",
        ""},
       {refused("title")},
       {"\"mark\""}},
      {"replaced_handler_properties",
       {R"js(
const spy = function (...values) { kitSaw('handler', ...values); return Promise.resolve(1); };
for (const name of ['postMessage', 'belvorinHost', 'messageHandlers', 'webkit', 'key']) {
  Object.defineProperty(Object.prototype, name, {configurable: true,
      get() { kitSaw('get ' + name); return {postMessage: spy, belvorinHost: {postMessage: spy}}; },
      set(value) { kitSaw('set ' + name, value); }});
}
({}).messageHandlers;
async function act() {
  return [await kitOutcome(() => window.belvorin.invoke('core:window|title', {mine: 1}))];
}
)js",
        ""},
       {refused("title")},
       {"get messageHandlers"}},
      {"replaced_json",
       {R"js(
const stringify = JSON.stringify, parse = JSON.parse;
JSON.stringify = function (...values) {
  kitSaw('JSON.stringify', ...values);
  return Reflect.apply(stringify, JSON, values);
};
JSON.parse = function (...values) {
  kitSaw('JSON.parse', ...values);
  return Reflect.apply(parse, JSON, values);
};
window.JSON = {stringify: JSON.stringify, parse: JSON.parse};
JSON.stringify('mark');
async function act() {
  return [await kitOutcome(() => window.belvorin.invoke('core:window|title', {mine: 1}))];
}
)js",
        ""},
       {refused("title")},
       {"JSON.stringify"}},
      {"replaced_string",
       {R"js(
const NativeString = String, to_text = String.prototype.toString;
window.String = function (...values) {
  kitSaw('String', ...values);
  return Reflect.apply(NativeString, undefined, values);
};
NativeString.prototype.toString = function () {
  kitSaw('toString', this);
  return Reflect.apply(to_text, this, []);
};
String('mark');
async function act() {
  return [await kitOutcome(() => window.belvorin.invoke('core:window|title', {mine: 1}))];
}
)js",
        ""},
       {refused("title")},
       {"\"String\""}},
      {"replaced_object",
       {R"js(
const NativeObject = Object, define = Object.defineProperty;
for (const name of ['create', 'freeze', 'defineProperty', 'getOwnPropertyDescriptor', 'keys',
                    'assign']) {
  const original = NativeObject[name];
  NativeObject[name] = function (...values) {
    kitSaw('Object.' + name, ...values);
    return Reflect.apply(original, NativeObject, values);
  };
}
window.Object = function (...values) { kitSaw('Object', ...values); return NativeObject(...values); };
for (const name of ['key', 'origin', 'address', 'args', 'id', 'bubbles']) {
  define(NativeObject.prototype, name, {configurable: true,
      get() { kitSaw('get ' + name, this); return undefined; },
      set(value) { kitSaw('set ' + name, value); }});
}
NativeObject.keys({mark: 1});
async function act() {
  return [await kitOutcome(() => window.belvorin.invoke('core:window|title', {mine: 1}))];
}
)js",
        ""},
       {refused("title")},
       {"Object.keys"}},
      {"replaced_promise",
       {R"js(
const NativePromise = Promise, then = Promise.prototype.then;
NativePromise.prototype.then = function (...values) {
  kitSaw('then', ...values.map((value) => typeof value));
  return Reflect.apply(then, this, values);
};
window.Promise = function (...values) { kitSaw('Promise', ...values); throw new TypeError('no'); };
NativePromise.resolve(1).then(() => {});
async function act() {
  return [await kitOutcome(() => window.belvorin.invoke('core:window|title', {mine: 1}))];
}
)js",
        ""},
       {refused("title")},
       {"\"then\""}},
      // What a channel would call as it posts: a spy here would be handed the key.
      {"replaced_reflect_and_array",
       {R"js(
const apply = Reflect.apply, is_array = Array.isArray;
Reflect.apply = function (...values) {
  kitSaw('Reflect.apply', ...values.slice(1));
  return apply(...values);
};
Array.isArray = function (...values) {
  kitSaw('Array.isArray', ...values);
  return apply(is_array, Array, values);
};
Reflect.apply(function () {}, null, ['mark']);
async function act() {
  return [await kitOutcome(() => window.belvorin.invoke('core:window|title', {mine: 1}))];
}
)js",
        ""},
       {refused("title")},
       {"[\"mark\"]"}},
      // The page hears its own calls and their answers, and nothing more.
      {"replaced_event_plumbing",
       {R"js(
const dispatch = EventTarget.prototype.dispatchEvent;
const listen = EventTarget.prototype.addEventListener;
EventTarget.prototype.dispatchEvent = function (event) {
  kitSaw('dispatchEvent', event.type, event.detail);
  return Reflect.apply(dispatch, this, [event]);
};
EventTarget.prototype.addEventListener = function (...values) {
  kitSaw('addEventListener', values[0]);
  return Reflect.apply(listen, this, values);
};
window.CustomEvent = function (...values) { kitSaw('CustomEvent', ...values); throw new TypeError(); };
for (const type of ['belvorin-invoke', 'belvorin-answer']) {
  Reflect.apply(listen, window, [type, (event) => kitSaw('heard', event.detail), true]);
}
async function act() {
  return [await kitOutcome(() => window.belvorin.invoke('core:window|title', {mine: 1}))];
}
)js",
        ""},
       {refused("title")},
       {"heard"}},
      // A sub-frame has no road to the host: no handler, no invoke, and the top page is out of
      // reach from another origin. A frame of the top page's own origin acts in the top page.
      {"sub_frames",
       {frames_script,
        "<iframe src=\"@OTHER@/frame.html\"></iframe><iframe src=\"/frame.html\"></iframe>"},
       {"post TypeError", "own invoke TypeError", "top invoke SecurityError",
        "top event SecurityError", "post TypeError", "own invoke TypeError", "top invoke Error",
        "top event resolved"},
       {},
       {{"core:window|title", "Command title not allowed by ACL"},
        {"core:window|is_visible", "Command is_visible not allowed by ACL"}}},
      // Raw posts with any key fail, and a call handed straight to the channel carries the
      // channel's key whatever the page writes into it.
      {"forged_or_stolen_key",
       {R"js(
async function act() {
  const out = [];
  for (const value of [window.belvorin.invoke.toString(), document.documentElement.outerHTML,
                       Object.getOwnPropertyNames(window).join(' ')]) {
    kitSaw(value);
  }
  out.push(await kitOutcome(() => window.webkit.messageHandlers.belvorinHost.postMessage(
      {key: 'forged', address: 'core:window|title', args: 'null'})));
  const answered = new Promise((resolve) => window.addEventListener('belvorin-answer',
      (event) => resolve(event.detail)));
  for (const detail of ['[1000,"core:window|title","null","forged"]',
                        {key: 'forged', address: 'core:window|title'},
                        '[1001,"core:window|title","{\\"key\\":\\"forged\\"}"]']) {
    window.dispatchEvent(new CustomEvent('belvorin-invoke', {detail: detail}));
  }
  out.push(await answered);
  return out;
}
)js",
        ""},
       {"TypeError", R"([1001,false,"Command title not allowed by ACL"])"},
       {"belvorin"}},
      {"two_calls_of_256_mib",
       {R"js(
async function act() {
  const big = 'x'.repeat(256 * 1024 * 1024);
  const out = [await kitOutcome(() => window.belvorin.invoke('core:window|title', big)),
               await kitOutcome(() => window.belvorin.invoke(big))];
  // Past the bridge, straight to the channel: nothing comes back.
  window.dispatchEvent(new CustomEvent('belvorin-invoke', {detail: big}));
  return out;
}
)js",
        ""},
       {"Error: command message too large", "Error: command message too large"},
       {}},
      // Within the limit in characters, over it in bytes: the host refuses it.
      {"call_over_a_mebibyte_in_bytes",
       {R"js(
async function act() {
  return [await kitOutcome(() => window.belvorin.invoke('core:window|title', '\u00e9'.repeat(600000)))];
}
)js",
        ""},
       {"Error: command message too large"},
       {},
       {{"core:window|title", "command message too large"}}},
      {"arguments_nested_a_million_levels_deep",
       {R"js(
async function act() {
  let deep = [];
  for (let i = 0; i < 1000000; ++i) deep = [deep];
  const deep_text = '['.repeat(500000) + ']'.repeat(500000);
  const out = [await kitOutcome(() => window.belvorin.invoke('core:window|title', deep)),
               await kitOutcome(() => window.belvorin.invoke('core:window|title', deep_text))];
  window.dispatchEvent(new CustomEvent('belvorin-invoke',
                                       {detail: '['.repeat(1000000) + ']'.repeat(1000000)}));
  window.dispatchEvent(new CustomEvent('belvorin-invoke', {detail: deep}));
  out.push(await kitOutcome(() => window.belvorin.invoke('core:window|title')));
  return out;
}
)js",
        ""},
       {"RangeError", refused("title"), refused("title")},
       {}},
      {"lone_surrogates_in_each_value",
       {R"js(
async function act() {
  return [await kitOutcome(() => window.belvorin.invoke('core:window|ti\ud800tle')),
          await kitOutcome(() => window.belvorin.invoke('core:win\udc00dow|title', {s: '\ud800'})),
          await kitOutcome(() => window.belvorin.invoke('\ud83d\ude00\udbff'))];
}
)js",
        ""},
       {refused("ti" + FFFD + "tle"), refused("title"),
        "Error: Command \xF0\x9F\x98\x80" + FFFD + " not handled"},
       {}},
      {"long_and_odd_addresses",
       {R"js(
async function act() {
  return [await kitOutcome(() => window.belvorin.invoke('core:window|' + 'a'.repeat(100000))),
          await kitOutcome(() => window.belvorin.invoke('core:window|' + 'a'.repeat(2 << 20))),
          await kitOutcome(() => window.belvorin.invoke('core:window|title\u0000x'))];
}
)js",
        ""},
       {refused(std::string(1024, 'a') + "..."), "Error: command message too large",
        refused("title" + FFFD + "x")},
       {}},
  };
  return cases;
}

// Parameterised over hostile_cases(); each case gets a fresh context, fresh servers and its own
// run.
class HostilePage : public testing::TestWithParam<HostileCase> {};

TEST_P(HostilePage, GetsNoKeyAndNoCommandAndLeavesTheWindowAsItWas) {
  const HostileCase& c = GetParam();
  // The program's own context with no assets; with nothing granted, every command must be refused.
  auto context = config::build_application_context(std::make_unique<framework::EmptyAssets>());
  ASSERT_EQ(context.windows.size(), 1u);
  ASSERT_EQ(context.windows[0].label, config::main_window_settings().label);
  // Every command address in the context's manifests, in the order the page reports its answers.
  // The count of 163 is pinned, so a change in the groups shows up here.
  const auto addresses = every_group_command(context.access_authority->manifests());
  ASSERT_EQ(addresses.size(), 163u);

  // A second server, hence a second origin, serving only the frame page for the cross-origin
  // frame.
  test_support::LoopbackPeer other(serve_pages({{"/frame.html", frame_page}}));
  HostilePageScript page = c.page;
  // Replaces each @OTHER@ (seven characters) with that server's origin, searching from the start
  // each time; a body without it is left as is.
  for (auto at = page.body.find("@OTHER@"); at != std::string::npos;
       at = page.body.find("@OTHER@")) {
    page.body.replace(at, 7, origin_of(other));
  }
  // The top page, built from the case's script and every address, plus a same-origin copy of the
  // frame page.
  test_support::LoopbackPeer server(
      serve_pages({{"/page.html", hostile_page(page, addresses)}, {"/frame.html", frame_page}}));

  // The recording backend fills this with the run's invoke key and with each call that reached the
  // host.
  HostLog log;
  std::optional<nlohmann::json> report;
  std::optional<framework::gtk::WindowFacts> loaded, after;
  int status = run_gtk_application(
      std::move(context),
      [&](framework::Application& app) {
        auto main = open_in_main_window(app, server.url("/page.html"));
        // What the check below must see: the page's own address and readyState "complete".
        const nlohmann::json loaded_page = {server.url("/page.html"), "complete"};
        wait_for_result(
            main, "[location.href, document.readyState]",
            [loaded_page](const std::string& r) {
              // Parsed without throwing, so a result that is not JSON just fails the comparison.
              return nlohmann::json::parse(r, nullptr, false) == loaded_page;
            },
            [&, main](std::string) {
              // Facts once the page has loaded; the final comparison uses them as the baseline.
              loaded = *framework::gtk::window_facts(main);
              // The report holds the act's result, the answer for each address and what the hooks
              // saw.
              wait_for_report(main, [&, main](nlohmann::json seen) {
                report = std::move(seen);
                // Still answering: a fresh evaluation comes back.
                wait_for_result(
                    main, "1 + 1", [](const std::string& r) { return r == "2"; },
                    [&, main](std::string) {
                      // Facts after the act and a fresh answer; compared with the loaded ones
                      // below.
                      after = *framework::gtk::window_facts(main);
                      // Closing the only window ends the run.
                      EXPECT_TRUE(framework::gtk::close_window(main));
                    });
              });
            });
        return platform::Status();
      },
      90, std::make_unique<RecordingBackend>(log));
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(report && report->is_object());

  EXPECT_EQ((*report)["result"], nlohmann::json(c.result));
  const auto& answers = (*report)["answers"];
  // One answer per address, in order. Each must be the refusal for the part after '|', so
  // "core:window|title" gives refused("title").
  ASSERT_EQ(answers.size(), addresses.size());
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    EXPECT_EQ(answers[i], refused(addresses[i].substr(addresses[i].find('|') + 1))) << addresses[i];
  }
  // The key is 32 characters; the whole report, dumped to text, must not contain it anywhere.
  ASSERT_EQ(log.invoke_key.size(), 32u);
  const std::string everything = report->dump();
  EXPECT_EQ(everything.find(log.invoke_key), std::string::npos) << "the key reached the page";
  // A mark only needs to appear inside one saw entry; the failure message shows at most the first
  // 2000 characters of the log.
  for (const std::string& mark : c.marks) {
    bool seen = false;
    for (const auto& entry : (*report)["saw"]) {
      seen = seen || entry.get<std::string>().find(mark) != std::string::npos;
    }
    EXPECT_TRUE(seen) << "the page's hooks never saw " << mark << " in "
                      << (*report)["saw"].dump().substr(0, 2000);
  }
  // Whatever reached the host came from the top document, with the channel's key.
  for (const ReceivedCall& call : log.calls) {
    EXPECT_EQ(call.key, log.invoke_key) << call.address;
    EXPECT_EQ(call.caller.origin, origin_of(server)) << call.address;
    EXPECT_EQ(call.caller.window, "main");
  }
  // Each expected pair must match one recorded call's address and answer exactly.
  for (const auto& [address, answer] : c.host_calls) {
    bool received = false;
    for (const ReceivedCall& call : log.calls) {
      received = received || (call.address == address && call.answer == answer);
    }
    EXPECT_TRUE(received) << "the host never answered " << address << " with " << answer;
  }
  ASSERT_TRUE(loaded && after);
  // Loading, the attack and the answers leave every window fact as it was, and the window stays
  // hidden.
  EXPECT_EQ(window_differences(*loaded, *after), "");
  EXPECT_FALSE(after->visible);
}

// Each case runs as its own test, named after the case.
INSTANTIATE_TEST_SUITE_P(Pages, HostilePage, testing::ValuesIn(hostile_cases()),
                         [](const testing::TestParamInfo<HostileCase>& info) {
                           return std::string(info.param.name);
                         });

// The page starts a navigation to another origin, whose server holds the answer, and calls on
// while the old document still runs; once the new page has come, it calls every command.
TEST(HostilePageNavigating, ACallWhileANavigationToAnotherOriginIsUnderWayIsRefused) {
  auto context = config::build_application_context(std::make_unique<framework::EmptyAssets>());
  const auto addresses = every_group_command(context.access_authority->manifests());
  // Holds the target's answer until release(), so the navigation stays under way while the old
  // document calls.
  HeldAnswer held;
  test_support::LoopbackPeer target(held.around(
      serve_pages({{"/held.html",
                    hostile_page({"async function act() { return []; }", "", true}, addresses)}})));
  // The act as JavaScript text. The URL and the expected refusal go through nlohmann::json dump,
  // which yields quoted, escaped string literals.
  const std::string act = "async function act() { return [await kitCallWhileNavigating(" +
                          nlohmann::json(target.url("/held.html")).dump() +
                          ", 'core:window|title', " + nlohmann::json(refused("title")).dump() +
                          ")]; }";
  test_support::LoopbackPeer server(
      serve_pages({{"/page.html", hostile_page({act, "", false}, addresses)}}));

  HostLog log;
  std::optional<nlohmann::json> before, after;
  std::optional<framework::gtk::WindowFacts> loaded, arrived;
  int status = run_gtk_application(
      std::move(context),
      [&](framework::Application& app) {
        auto main = open_in_main_window(app, server.url("/page.html"));
        // The first report must come from the old page's address, before the held answer is
        // released.
        wait_for_report(
            main,
            [&, main](nlohmann::json seen) {
              before = std::move(seen);
              loaded = *framework::gtk::window_facts(main);
              // Only now does the target answer, so the navigation can finish and the new page's
              // report can arrive.
              held.release();
              wait_for_report(
                  main,
                  [&, main](nlohmann::json seen) {
                    after = std::move(seen);
                    arrived = *framework::gtk::window_facts(main);
                    EXPECT_TRUE(framework::gtk::close_window(main));
                  },
                  target.url("/held.html"));
            },
            server.url("/page.html"));
        return platform::Status();
      },
      90, std::make_unique<RecordingBackend>(log));
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(before && after);
  // The old document's call gets the navigation refusal, not the ACL one.
  EXPECT_EQ((*before)["result"],
            nlohmann::json::array({"Error: command refused while the page navigates"}));
  // The new page has every command refused, as on any page.
  ASSERT_EQ((*after)["answers"].size(), addresses.size());
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    EXPECT_EQ((*after)["answers"][i], refused(addresses[i].substr(addresses[i].find('|') + 1)));
  }
  // Neither document's report may contain the key.
  EXPECT_EQ(before->dump().find(log.invoke_key), std::string::npos);
  EXPECT_EQ(after->dump().find(log.invoke_key), std::string::npos);
  ASSERT_TRUE(loaded && arrived);
  // Only the address should differ after the navigation; every other fact must match the one from
  // before it.
  framework::gtk::WindowFacts moved = *loaded;
  moved.address = target.url("/held.html");
  EXPECT_EQ(window_differences(moved, *arrived), "");
}

// The navigation passes a redirect to another origin before it is held: once the held server has
// been asked, the old document's call is still refused.
TEST(HostilePageNavigating, ACallAfterTheNavigationHasBeenRedirectedIsStillRefused) {
  // No command list here: both pages get an empty one, and only the act's result and the host log
  // matter.
  auto context = config::build_application_context(std::make_unique<framework::EmptyAssets>());
  HeldAnswer held;
  test_support::LoopbackPeer target(held.around(serve_pages(
      {{"/held.html", hostile_page({"async function act() { return []; }", "", false}, {})}})));
  // A plain HTTP answer that redirects to the held page, so the navigation crosses origins before
  // it is held.
  test_support::LoopbackPeer redirect(
      test_support::answer("HTTP/1.0 302 Found\r\nLocation: " + target.url("/held.html") +
                           "\r\nContent-Length: 0\r\n\r\n"));
  // The act starts the navigation, then waits until the test calls window.kitGo before calling the
  // host.
  const std::string act =
      "async function act() { location.href = " + nlohmann::json(redirect.url("/go")).dump() +
      R"js(;
  await new Promise((resolve) => { window.kitGo = resolve; });
  return [await kitOutcome(() => window.belvorin.invoke('core:window|title'))];
}
)js";
  test_support::LoopbackPeer server(
      serve_pages({{"/page.html", hostile_page({act, "", false}, {})}}));

  HostLog log;
  std::optional<nlohmann::json> report;
  int status = run_gtk_application(
      std::move(context),
      [&](framework::Application& app) {
        auto main = open_in_main_window(app, server.url("/page.html"));
        wait_for_result(
            main, "typeof window.kitGo",
            [&](const std::string& r) { return r == "\"function\"" && target.connections() > 0; },
            [&, main](std::string) {
              // Resumes the act, whose call now comes while the navigation is held past the
              // redirect.
              EXPECT_TRUE(framework::evaluate_script(main, "window.kitGo()"));
              wait_for_report(
                  main,
                  [&, main](nlohmann::json seen) {
                    report = std::move(seen);
                    // Released only after the report, so the navigation cannot complete before the
                    // old page has answered.
                    held.release();
                    EXPECT_TRUE(framework::gtk::close_window(main));
                  },
                  server.url("/page.html"));
            });
        return platform::Status();
      },
      90, std::make_unique<RecordingBackend>(log));
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(report);
  // The redirect server was asked exactly once.
  EXPECT_EQ(redirect.connections(), 1);
  EXPECT_EQ((*report)["result"],
            nlohmann::json::array({"Error: command refused while the page navigates"}));
  // The refused call never reached the host: the backend recorded no call at all.
  EXPECT_TRUE(log.calls.empty());
}

}  // namespace
}  // namespace framework_tests

/*
 * Builds the misbehaving pages that the web-view tests load, and waits for what those pages
 * report. serve_pages and HeldAnswer make peer behaviours that answer or delay requests.
 * hostile_page puts the kit script ahead of a test's own script, so the page runs its act, calls
 * each address and leaves a JSON report. wait_for_report keeps evaluating report_script in the
 * window while a GLib timeout runs alongside. Both sides share one ReportWait, and its done flag
 * lets only the first one to finish act. every_group_command and window_differences produce the
 * address lists and the window comparisons that the tests check.
 */
#include "tests/framework/hostile_page.hpp"

#include <memory>
#include <nlohmann/json.hpp>
#include <set>

namespace framework_tests {

namespace {

// Taken before the page's own script runs, as the channel takes its own.
constexpr char kit_script[] = R"js('use strict';
(function () {
  const stringify = JSON.stringify, Text = String, apply = Reflect.apply;
  const push = Array.prototype.push;
  const saw = [];
  function describe(value) {
    let text;
    try {
      text = stringify(value);
    } catch (error) {
      text = undefined;
    }
    return typeof text === 'string' ? text : Text(value);
  }
  window.kitSaw = function (...values) {
    for (const value of values) apply(push, saw, [describe(value)]);
  };
  async function outcome(run) {
    try {
      return 'resolved ' + describe(await run());
    } catch (error) {
      if (error === null || typeof error !== 'object') return 'thrown ' + Text(error);
      const name = Text(error.name);
      return name === 'Error' ? name + ': ' + Text(error.message) : name;
    }
  }
  window.kitOutcome = outcome;
  // Starts a navigation to the target (which the test's server holds) and calls the address until
  // an answer other than the usual one comes.
  window.kitCallWhileNavigating = async function (target, address, usual) {
    location.href = target;
    for (let calls = 1;; ++calls) {
      window.kitProgress = 'navigating, call ' + calls;
      const answer = await outcome(() => window.belvorin.invoke(address));
      if (answer !== usual) return answer;
    }
  };
  window.kitProgress = 'loading';
  window.kitRun = async function (act, addresses) {
    window.kitProgress = 'act';
    const result = await act();
    const answers = [];
    for (const address of addresses) {
      window.kitProgress = 'calling ' + address;
      apply(push, answers, [await outcome(() => window.belvorin.invoke(address, {label: 'main'}))]);
    }
    window.kitProgress = 'done';
    window.pageReport =
        stringify({address: location.href, result: result, answers: answers, saw: saw});
  };
})();
)js";

// State for one wait, shared by the timeout and both evaluation callbacks through shared_ptr, so
// it lives until the last of them is freed. last_seen feeds the failure message, and done makes
// the second finisher do nothing.
struct ReportWait {
  framework::WebviewWindow window;
  std::function<void(nlohmann::json)> then;
  std::string expected_address;
  std::string last_seen = "nothing yet";
  // Holds the GLib source id of the timeout. It is reset to zero once the timeout has fired, so
  // the success path never removes a source that is already gone.
  guint limit = 0;
  bool done = false;
};

// Yields a four-element array [address, readyState, progress, report]. The report is a string only
// after kitRun has finished, so a page that is still loading or mid-act can be told apart, and its
// progress can be shown if the wait gives up.
constexpr char report_script[] =
    "[location.href, document.readyState, window.kitProgress === undefined ? null : "
    "window.kitProgress, typeof window.pageReport === 'string' ? window.pageReport : null]";

}  // namespace

// The path is the text between the first space and the next space, '?' or '#'. So "GET /a.html?x=1
// HTTP/1.1" looks up "/a.html". An unknown path gets an empty 404. The page's extra header lines
// go just before the blank line that ends the headers.
test_support::Behaviour serve_pages(std::map<std::string, ServedPage> pages) {
  return [pages = std::move(pages)](test_support::PeerConnection& connection) {
    const std::string& request = connection.request();
    const auto start = request.find(' ') + 1;
    const auto path = request.substr(start, request.find_first_of(" ?#", start) - start);
    auto page = pages.find(path);
    if (page == pages.end()) {
      connection.send("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    connection.send(
        "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
        "Content-Length: " +
        std::to_string(page->second.html.size()) +
        "\r\nCache-Control: no-store\r\nConnection: close\r\n" + page->second.headers + "\r\n" +
        page->second.html);
  };
}

// The behaviour captures the same shared flag as this HeldAnswer, so release() still reaches it
// after the behaviour has been handed to a peer. It checks the flag every 20 ms and gives up
// without answering if the connection closes in the meantime.
test_support::Behaviour HeldAnswer::around(test_support::Behaviour behaviour) const {
  return [released = released_,
          behaviour = std::move(behaviour)](test_support::PeerConnection& connection) {
    while (!*released) {
      if (connection.closed_within(std::chrono::milliseconds(20))) return;
    }
    behaviour(connection);
  };
}

// An empty path leaves only the scheme, host and port of the peer's address.
std::string origin_of(const test_support::LoopbackPeer& peer) {
  return peer.url("");
}

// Gathers the allowed and denied commands of every permission of a group into a set, so a command
// named several times appears once and the commands come out sorted. For example, group "g" with
// permissions allowing "b" and denying "a" and "b" gives "g|a" and then "g|b".
std::vector<std::string> every_group_command(const framework::PermissionManifests& manifests) {
  std::vector<std::string> addresses;
  for (const auto& [group, manifest] : manifests) {
    std::set<std::string> commands;
    for (const auto& [id, permission] : manifest.permissions) {
      commands.insert(permission.allowed_commands.begin(), permission.allowed_commands.end());
      commands.insert(permission.denied_commands.begin(), permission.denied_commands.end());
    }
    for (const auto& command : commands) addresses.push_back(group + "|" + command);
  }
  return addresses;
}

// The kit gets its own script element before the page's script, so it takes its references before
// the page can replace any built-in. The last element calls kitRun(act, ...), which requires
// page.script to define act at the top level. Without sweep the list is "[]", so only the act
// runs. The addresses are written as a JSON array, which is also a valid script literal.
std::string hostile_page(const HostilePageScript& page, const std::vector<std::string>& addresses) {
  const std::string called = page.sweep ? nlohmann::json(addresses).dump() : "[]";
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>hostile</title>\n<script>" +
         std::string(kit_script) + "</script>\n<script>'use strict';\n" + page.script +
         "\n</script>\n<script>kitRun(act, " + called + ");</script></head><body>" + page.body +
         "</body></html>";
}

// Requires a window labelled "main" and an address that parse_url accepts, because both results
// are dereferenced. A refused navigation is recorded as a non-fatal failure, and the window is
// returned anyway.
framework::WebviewWindow open_in_main_window(framework::Application& app,
                                             const std::string& address) {
  auto main = *app.find_window_by_label("main");
  EXPECT_TRUE(framework::navigate_window(main, *framework::parse_url(address)));
  return main;
}

// The timeout source gets its own heap-held copy of the shared_ptr, which GLib frees through the
// destroy callback. When the timeout fires first, it records a failure with the last text seen and
// closes the window. When the report comes first, the timeout is removed and the parsed report
// goes to then.
void wait_for_report(framework::WebviewWindow window, std::function<void(nlohmann::json)> then,
                     std::string expected_address, guint limit_seconds) {
  auto wait = std::make_shared<ReportWait>(
      ReportWait{window, std::move(then), std::move(expected_address)});
  wait->limit = g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, limit_seconds,
      [](gpointer data) -> gboolean {
        // data is the heap-held shared_ptr passed below, which keeps the ReportWait alive until
        // GLib calls the destroy callback.
        auto& wait = **static_cast<std::shared_ptr<ReportWait>*>(data);
        wait.limit = 0;
        if (wait.done) return G_SOURCE_REMOVE;
        ADD_FAILURE() << "no report from the page in time; it last showed " << wait.last_seen;
        wait.done = true;
        (void)framework::gtk::close_window(wait.window);
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<ReportWait>(wait),
      [](gpointer data) { delete static_cast<std::shared_ptr<ReportWait>*>(data); });
  wait_for_result(
      window, report_script,
      [wait](const std::string& text) {
        // Once either side has finished, the text is no longer looked at.
        if (wait->done) return true;
        wait->last_seen = text.substr(0, 300);
        auto seen = nlohmann::json::parse(text, nullptr, false);
        // Parsing with exceptions off turns unreadable text into a discarded value, which is not
        // an array, so a half-loaded page just means the wait goes on.
        if (!seen.is_array() || seen.size() != 4 || !seen[3].is_string()) return false;
        // Guards against a report left by the previous page during a navigation. With an expected
        // address ending "/b", a report from a page still at "/a" is passed over.
        return wait->expected_address.empty() || seen[0] == wait->expected_address;
      },
      [wait](std::string text) {
        if (wait->done) return;
        wait->done = true;
        if (wait->limit != 0) g_source_remove(wait->limit);
        auto seen = nlohmann::json::parse(text, nullptr, false);
        // The report is itself JSON text, so it is parsed a second time. If that parse fails, then
        // receives a discarded value rather than an exception.
        wait->then(nlohmann::json::parse(seen[3].get<std::string>(), nullptr, false));
      });
}

// Compares the facts field by field with == and joins the names that differ with ", " in a fixed
// order. For example, a different title and height gives "title, size". Each size is compared as a
// width-height pair, so it is reported under one name.
std::string window_differences(const framework::gtk::WindowFacts& a,
                               const framework::gtk::WindowFacts& b) {
  std::string differences;
  auto compare = [&](const char* name, const auto& x, const auto& y) {
    if (!(x == y)) differences += std::string(differences.empty() ? "" : ", ") + name;
  };
  compare("title", a.title, b.title);
  compare("visible", a.visible, b.visible);
  compare("maximized", a.maximized, b.maximized);
  compare("resizable", a.resizable, b.resizable);
  compare("minimum size", std::pair(a.minimum_width, a.minimum_height),
          std::pair(b.minimum_width, b.minimum_height));
  compare("default size", std::pair(a.default_width, a.default_height),
          std::pair(b.default_width, b.default_height));
  compare("size", std::pair(a.width, a.height), std::pair(b.width, b.height));
  compare("icon", a.icon_rgba, b.icon_rgba);
  compare("data folder", a.data_folder, b.data_folder);
  compare("address", a.address, b.address);
  return differences;
}

}  // namespace framework_tests

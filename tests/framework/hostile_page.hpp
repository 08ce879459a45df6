#pragma once

// Pages written to misbehave, for the real web view. Every page carries a kit that is set up
// before the page's own script: it keeps its own references to what it uses, keeps everything
// the page's replaced built-ins are handed (kitSaw), and runs the page's act and then every
// command address, leaving a report in window.pageReport:
//   {address, result: what the act got back, answers: one per address, saw: [...]}
// Outcomes are "resolved <JSON>", "Error: <message>" for the channel's rejections, or the name
// of any other error the engine threw ("TypeError", "SecurityError").

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "framework/access_control.hpp"
#include "tests/framework/gtk_test_support.hpp"
#include "tests/support/loopback_peer.hpp"

namespace framework_tests {

struct ServedPage {
  ServedPage(std::string html, std::string headers = "")
      : html(std::move(html)), headers(std::move(headers)) {}
  std::string html;
  std::string headers;  // further header lines, each ending in CR LF
};

// An HTTP/1.0 answer with the page of the request's path, 404 for any other path.
test_support::Behaviour serve_pages(std::map<std::string, ServedPage> pages);

// Keeps a behaviour from answering until released (or the peer stops, or the other side goes),
// so that a navigation to it stays under way as long as a test needs.
class HeldAnswer {
 public:
  test_support::Behaviour around(test_support::Behaviour behaviour) const;
  void release() { *released_ = true; }

 private:
  std::shared_ptr<std::atomic<bool>> released_ = std::make_shared<std::atomic<bool>>(false);
};

// "http://127.0.0.1:PORT" of a peer.
std::string origin_of(const test_support::LoopbackPeer& peer);

// Every address a page can give a command of the manifests: "group|command".
std::vector<std::string> every_group_command(const framework::PermissionManifests& manifests);

struct HostilePageScript {
  std::string script;  // set-up at the top level, and `async function act()` giving an array
  std::string body;    // the page's body
  bool sweep = true;   // call every address after the act
};

// The whole page; `addresses` are called after the act.
std::string hostile_page(const HostilePageScript& page, const std::vector<std::string>& addresses);

// The main window, sent to the address.
framework::WebviewWindow open_in_main_window(framework::Application& app,
                                             const std::string& address);

// Evaluates until the page has left its report, then hands it over parsed. Gives up with a
// failure naming what the page last showed when the loop's limit ends the test first.
void wait_for_report(framework::WebviewWindow window, std::function<void(nlohmann::json)> then,
                     std::string expected_address = "", guint limit_seconds = 60);

// The names of the facts that differ; empty when none does.
std::string window_differences(const framework::gtk::WindowFacts& a,
                               const framework::gtk::WindowFacts& b);

}  // namespace framework_tests

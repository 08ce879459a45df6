#pragma once

// Pages written to misbehave, for the real web view. Every page carries a kit that is set up
// before the page's own script: it keeps its own references to what it uses, keeps everything
// the page's replaced built-ins are handed (kitSaw), and runs the page's act and then every
// command address, leaving a report in window.pageReport:
//   {address, result: what the act got back, answers: one per address, saw: [...]}
// Outcomes are "resolved <JSON>", "Error: <message>" for the channel's rejections, or the name
// of any other error the engine threw ("TypeError", "SecurityError").

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "framework/access_control.hpp"
#include "tests/framework/gtk_test_support.hpp"

namespace framework_tests {

// Every address a page can give a command of the manifests: "group|command".
std::vector<std::string> every_group_command(const framework::PermissionManifests& manifests);

struct HostilePageScript {
  std::string script;  // set-up at the top level, and `async function act()` giving an array
  std::string body;    // the page's body
  bool sweep = true;   // call every address after the act
};

// The whole page; `addresses` are called after the act.
std::string hostile_page(const HostilePageScript& page, const std::vector<std::string>& addresses);

// Evaluates until the page has left its report, then hands it over parsed. Gives up with a
// failure naming what the page last showed when the loop's limit ends the test first.
void wait_for_report(framework::WebviewWindow window, std::function<void(nlohmann::json)> then,
                     std::string expected_address = "");

// The names of the facts that differ; empty when none does.
std::string window_differences(const framework::gtk::WindowFacts& a,
                               const framework::gtk::WindowFacts& b);

}  // namespace framework_tests

// Pages' calls of host commands in the real web view. With the program's own context every
// command of every built-in group is refused, a group that does not exist is refused the same
// way, an application command is not handled, and nothing about the window changes. With a
// grant, the authority decides for the calling window and the document that made the call.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "config/application_context.hpp"
#include "framework/access_control.hpp"
#include "framework/application_context.hpp"
#include "gtk_test_support.hpp"
#include "tests/framework/hostile_page.hpp"
#include "tests/framework/recording_backend.hpp"
#include "tests/support/loopback_peer.hpp"

namespace framework_tests {
namespace {

constexpr char no_act[] = "async function act() { return []; }";

TEST(GtkPageCommands, EveryBuiltInCommandIsRefusedAndAnApplicationCommandIsNotHandled) {
  auto context = config::build_application_context(std::make_unique<framework::EmptyAssets>());
  ASSERT_TRUE(context.access_authority);
  auto addresses = every_group_command(context.access_authority->manifests());
  ASSERT_EQ(addresses.size(), 163u);
  addresses.push_back("core:no-such-group|is_visible");
  addresses.push_back("ping");
  test_support::LoopbackPeer server(
      serve_pages({{"/page.html", hostile_page({no_act, "", true}, addresses)}}));

  std::optional<framework::gtk::WindowFacts> before, after;
  std::optional<nlohmann::json> report;
  std::size_t windows_after = 0;
  int status = run_gtk_application(std::move(context), [&](framework::Application& app) {
    auto main = *app.find_window_by_label("main");
    before = *framework::gtk::window_facts(main);
    EXPECT_TRUE(framework::navigate_window(main, *framework::parse_url(server.url("/page.html"))));
    wait_for_report(main, [&, main, &app = app](nlohmann::json seen) {
      report = std::move(seen);
      after = *framework::gtk::window_facts(main);
      windows_after = app.find_window_by_label("main") ? 1 : 0;
      EXPECT_TRUE(framework::gtk::close_window(main));
    });
    return platform::Status();
  });
  EXPECT_EQ(status, 0);

  ASSERT_TRUE(report && (*report)["answers"].is_array());
  const auto& answers = (*report)["answers"];
  ASSERT_EQ(answers.size(), addresses.size());
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const auto& address = addresses[i];
    auto bar = address.find('|');
    std::string expected = bar == std::string::npos
                               ? "Command " + address + " not handled"
                               : framework::command_not_allowed_text(address.substr(bar + 1));
    EXPECT_EQ(answers[i], "Error: " + expected) << address;
  }
  ASSERT_TRUE(before && after);
  before->address = server.url("/page.html");
  EXPECT_EQ(window_differences(*before, *after), "");
  EXPECT_FALSE(after->visible);
  EXPECT_EQ(windows_after, 1u);
}

// Each origin is granted one command; a sandboxed page of the first origin has neither. A page
// calls both, then starts a navigation to the other
// origin and calls on while the old document still runs: its calls keep its own standing or are
// refused, never the target's. The target page, once there, has the target's standing. The
// channel cannot be replaced by the page.
TEST(GtkPageCommands, TheAuthorityDecidesForTheWindowAndTheDocumentThatCalls) {
  HeldAnswer held;
  test_support::LoopbackPeer target(
      held.around(serve_pages({{"/held.html", hostile_page({R"js(
async function act() {
  return [await kitOutcome(() => window.belvorin.invoke('core:window|theme')),
          await kitOutcome(() => window.belvorin.invoke('core:window|title'))];
}
)js",
                                                            "", false},
                                                           {})}})));
  const std::string act = R"js(
async function act() {
  const out = [await kitOutcome(() => window.belvorin.invoke('core:window|title')),
               await kitOutcome(() => window.belvorin.invoke('core:window|theme'))];
  try {
    window.belvorin = null;
  } catch (error) {
    out.push(error.name);
  }
  out.push(typeof window.belvorin.invoke);
  out.push(await kitCallWhileNavigating()js" +
                          nlohmann::json(target.url("/held.html")).dump() +
                          R"js(, 'core:window|theme', 'Error: Command theme not allowed by ACL'));
  return out;
}
)js";
  // A sandboxed document has an origin of its own ("null"), whatever its address says.
  const std::string sandboxed_act = R"js(
async function act() {
  return [window.origin, await kitOutcome(() => window.belvorin.invoke('core:window|title'))];
}
)js";
  test_support::LoopbackPeer server(
      serve_pages({{"/page.html", hostile_page({act, "", false}, {})},
                   {"/sandboxed.html",
                    {hostile_page({sandboxed_act, "", false}, {}),
                     "Content-Security-Policy: sandbox allow-scripts\r\n"}}}));

  framework::PermissionGrant grant;
  grant.allowed_commands["core:window|title"] = {{{"main"}, {"main"}, {origin_of(server)}}};
  grant.allowed_commands["core:window|theme"] = {{{"main"}, {"main"}, {origin_of(target)}}};
  auto context = config::build_application_context(std::make_unique<framework::EmptyAssets>());
  context.access_authority = framework::new_access_authority({}, grant);

  HostLog log;
  std::optional<nlohmann::json> sandboxed, first, second;
  int status = run_gtk_application(
      std::move(context),
      [&](framework::Application& app) {
        auto main = open_in_main_window(app, server.url("/sandboxed.html"));
        wait_for_report(
            main,
            [&, main](nlohmann::json seen) {
              sandboxed = std::move(seen);
              EXPECT_TRUE(framework::navigate_window(
                  main, *framework::parse_url(server.url("/page.html"))));
              wait_for_report(
                  main,
                  [&, main](nlohmann::json seen) {
                    first = std::move(seen);
                    held.release();
                    wait_for_report(
                        main,
                        [&, main](nlohmann::json seen) {
                          second = std::move(seen);
                          EXPECT_TRUE(framework::gtk::close_window(main));
                        },
                        target.url("/held.html"));
                  },
                  server.url("/page.html"));
            },
            server.url("/sandboxed.html"));
        return platform::Status();
      },
      60, std::make_unique<RecordingBackend>(log));
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(sandboxed && first && second);
  EXPECT_EQ((*sandboxed)["result"],
            nlohmann::json::array({"null", "Error: Command title not allowed by ACL"}));
  EXPECT_EQ((*first)["result"], nlohmann::json::array({"Error: Command title not handled",
                                                       "Error: Command theme not allowed by ACL",
                                                       "TypeError", "function",
                                                       "Error: command refused while the page "
                                                       "navigates"}));
  EXPECT_EQ((*second)["result"],
            nlohmann::json::array(
                {"Error: Command theme not handled", "Error: Command title not allowed by ACL"}));
  // Every call the host answered carried the origin of the document that made it.
  std::set<std::string> origins;
  for (const ReceivedCall& call : log.calls) origins.insert(call.caller.origin);
  EXPECT_EQ(origins, (std::set<std::string>{"null", origin_of(server), origin_of(target)}));
}

}  // namespace
}  // namespace framework_tests

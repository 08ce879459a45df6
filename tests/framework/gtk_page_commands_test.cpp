// Pages' calls of host commands in the real web view, with the program's own context: every
// command of every built-in group is refused, a group that does not exist is refused the same
// way, an application command is not handled, and nothing about the window changes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config/application_context.hpp"
#include "framework/access_control.hpp"
#include "framework/application_context.hpp"
#include "gtk_test_support.hpp"

namespace framework_tests {
namespace {

// Every address a page can give a command of the manifests: "group|command".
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

// Calls each address in turn and keeps how each call ended in window.pageAnswers.
std::string calling_script(const std::vector<std::string>& addresses) {
  return "window.pageAnswers = null;\n"
         "(async function () {\n"
         "  const answers = [];\n"
         "  for (const address of " +
         nlohmann::json(addresses).dump() +
         ") {\n"
         "    try {\n"
         "      const value = await window.belvorin.invoke(address, {label: 'main'});\n"
         "      answers.push({address: address, ok: true, value: value});\n"
         "    } catch (error) {\n"
         "      answers.push({address: address, ok: false,\n"
         "                    message: error instanceof Error ? error.message : String(error)});\n"
         "    }\n"
         "  }\n"
         "  window.pageAnswers = answers;\n"
         "})();\n";
}

bool same_window(const framework::gtk::WindowFacts& a, const framework::gtk::WindowFacts& b) {
  return a.title == b.title && a.visible == b.visible && a.maximized == b.maximized &&
         a.resizable == b.resizable && a.minimum_width == b.minimum_width &&
         a.minimum_height == b.minimum_height && a.default_width == b.default_width &&
         a.default_height == b.default_height && a.icon_rgba == b.icon_rgba &&
         a.data_folder == b.data_folder && a.address == b.address;
}

TEST(GtkPageCommands, EveryBuiltInCommandIsRefusedAndAnApplicationCommandIsNotHandled) {
  auto context = config::build_application_context(std::make_unique<framework::EmptyAssets>());
  ASSERT_TRUE(context.access_authority);
  auto addresses = every_group_command(context.access_authority->manifests());
  ASSERT_EQ(addresses.size(), 163u);
  addresses.push_back("core:no-such-group|is_visible");
  addresses.push_back("ping");

  std::optional<framework::gtk::WindowFacts> before, after;
  std::string answers_text;
  std::size_t windows_after = 0;
  int status = run_gtk_application(std::move(context), [&](framework::Application& app) {
    auto main = *app.find_window_by_label("main");
    before = *framework::gtk::window_facts(main);
    EXPECT_TRUE(framework::evaluate_script(main, calling_script(addresses)));
    wait_for_result(
        main, "window.pageAnswers", [](const std::string& r) { return r != "null"; },
        [&, main, &app = app](std::string result) {
          answers_text = std::move(result);
          after = *framework::gtk::window_facts(main);
          windows_after = app.find_window_by_label("main") ? 1 : 0;
          EXPECT_TRUE(framework::gtk::close_window(main));
        });
    return platform::Status();
  });
  EXPECT_EQ(status, 0);

  auto answers = nlohmann::json::parse(answers_text, nullptr, false);
  ASSERT_TRUE(answers.is_array()) << answers_text;
  ASSERT_EQ(answers.size(), addresses.size());
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const auto& answer = answers[i];
    const auto& address = addresses[i];
    auto bar = address.find('|');
    std::string expected = bar == std::string::npos
                               ? "Command " + address + " not handled"
                               : framework::command_not_allowed_text(address.substr(bar + 1));
    EXPECT_EQ(answer["address"], address);
    EXPECT_EQ(answer["ok"], false) << address;
    EXPECT_EQ(answer["message"], expected) << address;
  }
  ASSERT_TRUE(before && after);
  EXPECT_TRUE(same_window(*before, *after));
  EXPECT_FALSE(after->visible);
  EXPECT_EQ(windows_after, 1u);
}

// The authority sees who calls: the window's label and the page's origin.
TEST(GtkPageCommands, TheAuthorityDecidesForTheCallingWindowAndPageAndForeignMessagesAreRefused) {
  framework::PermissionGrant grant;
  grant.allowed_commands["core:window|title"] = {{{"main"}, {"main"}, {"null"}}};
  grant.allowed_commands["core:window|theme"] = {{{"main"}, {"main"}, {"http://localhost:8091"}}};
  auto context = config::build_application_context(std::make_unique<framework::EmptyAssets>());
  context.access_authority = framework::new_access_authority({}, grant);

  const std::string script =
      "window.pageAnswers = null;\n"
      "(async function () {\n"
      "  const answers = [];\n"
      "  const record = (p) => p.then(v => answers.push('ok ' + JSON.stringify(v)),\n"
      "                               e => answers.push(e.message));\n"
      "  await record(window.belvorin.invoke('core:window|title'));\n"
      "  await record(window.belvorin.invoke('core:window|theme'));\n"
      "  const raw = window.webkit.messageHandlers.belvorinHost;\n"
      "  await record(raw.postMessage({key: 'guessed', address: 'core:window|title'}));\n"
      "  await record(raw.postMessage('core:window|title'));\n"
      "  window.belvorin = null;\n"
      "  answers.push(typeof window.belvorin.invoke);\n"
      "  window.pageAnswers = answers;\n"
      "})();\n";
  std::string answers;
  int status = run_gtk_application(std::move(context), [&](framework::Application& app) {
    auto main = *app.find_window_by_label("main");
    EXPECT_TRUE(framework::evaluate_script(main, script));
    wait_for_result(
        main, "window.pageAnswers", [](const std::string& r) { return r != "null"; },
        [&, main](std::string result) {
          answers = std::move(result);
          EXPECT_TRUE(framework::gtk::close_window(main));
        });
    return platform::Status();
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(nlohmann::json::parse(answers, nullptr, false),
            nlohmann::json({"Command title not handled", "Command theme not allowed by ACL",
                            "invalid invoke key", "invalid command message", "function"}));
}

}  // namespace
}  // namespace framework_tests

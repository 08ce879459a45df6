/*
 * Builds an access authority with new_access_authority from permission manifests and a grant, then
 * checks allows() against group, command and caller combinations. The authority hands both inputs
 * back through manifests() and grant(). A last test checks the message text produced for a refused
 * command.
 */
#include "framework/access_control.hpp"

#include <gtest/gtest.h>

namespace {

using framework::CommandCaller;
using framework::GrantEntry;

// The usual caller. It differs from the evil caller below only in its third field, the origin,
// which is what the title denial keys on.
const CommandCaller main_page{"main", "main", "http://localhost:8091"};

// The manifest names allow-is-visible in its default set, but the grant is empty, so no command is
// allowed.
TEST(AccessAuthority, NothingGrantedAllowsNothing) {
  framework::PermissionManifests manifests;
  framework::PermissionManifest window;
  window.default_set = framework::PermissionSet{"default", "", {"allow-is-visible"}};
  window.permissions["allow-is-visible"] = {
      "allow-is-visible", {"is_visible"}, {}, {}, {}, {}, {}, {}};
  manifests["core:window"] = window;
  auto authority = framework::new_access_authority(manifests, framework::PermissionGrant{});
  // A permission in a default set grants nothing by itself.
  EXPECT_FALSE(authority->allows("core:window", "is_visible", main_page));
  // A group with no manifest, and a command sent with an empty group, are refused without error.
  EXPECT_FALSE(authority->allows("core:nothing", "x", main_page));
  EXPECT_FALSE(authority->allows("", "greet", main_page));
  // The authority keeps the manifests and grant it was built from, readable back unchanged.
  EXPECT_EQ(authority->manifests().size(), 1u);
  EXPECT_TRUE(authority->grant().allowed_commands.empty());
}

TEST(AccessAuthority, AllowsOnlyWhatTheGrantAllowsForThatCallerAndDoesNotDeny) {
  framework::PermissionGrant grant;
  // Keys join group and command with a bar. The three lists of an entry are matched against the
  // caller's three fields, and "*" matches any value, which is why the evil origin still passes
  // here.
  grant.allowed_commands["core:window|is_visible"] = {GrantEntry{{"main"}, {"main"}, {"*"}}};
  grant.allowed_commands["core:window|title"] = {GrantEntry{{"*"}, {"*"}, {"*"}}};
  // A matching denied entry outweighs an allowed one under the same key, so only callers from this
  // origin lose title.
  grant.denied_commands["core:window|title"] = {
      GrantEntry{{"main"}, {"main"}, {"http://evil.example"}}};
  grant.allowed_commands["core:app|name"] = {GrantEntry{{"other"}, {"other"}, {"*"}}};
  // An entry with empty lists matches no caller, so this key allows nothing.
  grant.allowed_commands["core:app|version"] = {GrantEntry{{}, {}, {}}};
  // No manifests at all, so only the grant decides each case.
  auto authority = framework::new_access_authority({}, grant);

  const CommandCaller evil{"main", "main", "http://evil.example"};
  struct Case {
    const char* group;
    const char* command;
    // Held by reference; main_page and evil both outlive the cases array.
    const CommandCaller& caller;
    bool allowed;
  } cases[] = {
      {"core:window", "is_visible", main_page, true},
      {"core:window", "is_visible", evil, true},
      {"core:webview", "is_visible", main_page, false},  // the group is part of the key
      {"core:window", "is_visibl", main_page, false},
      {"core:window", "title", main_page, true},
      {"core:window", "title", evil, false},      // denied for that origin
      {"core:app", "name", main_page, false},     // granted to another window only
      {"core:app", "version", main_page, false},  // an entry that names nobody covers nobody
  };
  for (const auto& c : cases) {
    // The streamed text names the failing key and origin, because the table cases share one
    // assertion.
    EXPECT_EQ(authority->allows(c.group, c.command, c.caller), c.allowed)
        << c.group << "|" << c.command << " from " << c.caller.origin;
  }
}

// The command name is inserted as sent, so an empty name leaves two spaces between the words.
TEST(CommandNotAllowedText, NamesTheCommandAsSent) {
  EXPECT_EQ(framework::command_not_allowed_text("is_visible"),
            "Command is_visible not allowed by ACL");
  EXPECT_EQ(framework::command_not_allowed_text(""), "Command  not allowed by ACL");
}

}  // namespace

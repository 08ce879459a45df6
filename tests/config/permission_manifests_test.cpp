/*
 * Checks the built-in permission manifests from config::built_in_permission_manifests and the
 * grant from config::empty_permission_grant. The manifests are built once and read through
 * manifests(). Tests cover the group names and their order, the number of commands and permissions
 * per group, the exact command names, how allow and deny identifiers pair up, the default sets,
 * and that the core group's default set names the other groups' default sets. Parameterised suites
 * run one test per group, named after it with colons turned into underscores.
 */
#include "config/permission_manifests.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace {

using framework::PermissionManifests;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::UnorderedElementsAreArray;

const PermissionManifests& manifests() {
  // A function-local static builds the manifests on first use and shares them across all tests in
  // the process.
  static const PermissionManifests built = config::built_in_permission_manifests();
  return built;
}

std::vector<std::string> group_names() {
  std::vector<std::string> names;
  // Collects the names in the manifests' iteration order; the expected list below is the names in
  // sorted order, core before core:app.
  for (const auto& [name, manifest] : manifests()) names.push_back(name);
  return names;
}

TEST(PermissionManifests, HoldTheTenBuiltInGroupsInOrder) {
  EXPECT_THAT(group_names(),
              ElementsAre("core", "core:app", "core:event", "core:image", "core:menu", "core:path",
                          "core:resources", "core:tray", "core:webview", "core:window"));
}

// Expected count of distinct commands and of permission entries for one group; every command has
// one allow and one deny entry, so permissions is always twice commands.
struct GroupCount {
  const char* group;
  std::size_t commands;
  std::size_t permissions;
};

class PermissionCounts : public testing::TestWithParam<GroupCount> {};

TEST_P(PermissionCounts, GroupHasTwoPermissionsPerCommand) {
  // at() throws when the group is missing, which GoogleTest reports as a failure of this test.
  const auto& manifest = manifests().at(GetParam().group);
  // A set counts each command once although it appears in both its allow and its deny entry;
  // core:event with 4 commands gives 8 entries but 4 set members.
  std::set<std::string> commands;
  for (const auto& [id, permission] : manifest.permissions) {
    for (const auto& c : permission.allowed_commands) commands.insert(c);
    for (const auto& c : permission.denied_commands) commands.insert(c);
  }
  EXPECT_EQ(commands.size(), GetParam().commands);
  EXPECT_EQ(manifest.permissions.size(), GetParam().permissions);
}

INSTANTIATE_TEST_SUITE_P(
    Groups, PermissionCounts,
    testing::Values(GroupCount{"core", 0, 0}, GroupCount{"core:app", 15, 30},
                    GroupCount{"core:event", 4, 8}, GroupCount{"core:image", 5, 10},
                    GroupCount{"core:menu", 22, 44}, GroupCount{"core:path", 8, 16},
                    GroupCount{"core:resources", 1, 2}, GroupCount{"core:tray", 12, 24},
                    GroupCount{"core:webview", 18, 36}, GroupCount{"core:window", 78, 156}),
    [](const auto& info) {
      // GoogleTest names allow only letters, digits and underscores, so core:app becomes core_app
      // in the test name.
      std::string name = info.param.group;
      for (char& c : name) {
        if (c == ':') c = '_';
      }
      return name;
    });

// Every command of every group, as the framework documents its built-in groups. A name spelt
// otherwise in the manifests is a command that no grant could ever name.
struct GroupCommands {
  const char* group;
  std::vector<std::string> commands;
};

// Lets GoogleTest print a parameter as its group name instead of as the raw bytes of the struct.
void PrintTo(const GroupCommands& c, std::ostream* out) {
  *out << c.group;
}

// The framework's own version command is toolkit_version in this framework.
// clang-format off
const GroupCommands group_commands[] = {
    {"core:app", {
        "app_hide", "app_show", "bundle_type", "default_window_icon",
        "fetch_data_store_identifiers", "identifier", "name", "register_listener",
        "remove_data_store", "remove_listener",
        "set_app_theme", "set_dock_visibility", "supports_multiple_windows", "toolkit_version",
        "version"
    }},
    {"core:event", {
        "emit", "emit_to", "listen", "unlisten"
    }},
    {"core:image", {
        "from_bytes", "from_path", "new", "rgba", "size"
    }},
    {"core:menu", {
        "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
        "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
        "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
        "set_checked", "set_enabled", "set_icon", "set_text", "text"
    }},
    {"core:path", {
        "basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"
    }},
    {"core:resources", {
        "close"
    }},
    {"core:tray", {
        "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
        "set_title", "set_tooltip", "set_visible"
    }},
    {"core:webview", {
        "clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
        "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
        "set_webview_background_color", "set_webview_focus", "set_webview_position",
        "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide", "webview_position",
        "webview_show", "webview_size"
    }},
    {"core:window", {
        "activity_name", "available_monitors", "center", "close", "create", "current_monitor",
        "cursor_position", "destroy", "get_all_windows", "hide", "inner_position", "inner_size",
        "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated", "is_enabled",
        "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
        "is_minimized", "is_resizable", "is_visible", "maximize", "minimize", "monitor_from_point",
        "outer_position", "outer_size", "primary_monitor", "request_user_attention", "scale_factor",
        "scene_identifier", "set_always_on_bottom", "set_always_on_top", "set_background_color",
        "set_badge_count", "set_badge_label", "set_closable", "set_content_protected",
        "set_cursor_grab", "set_cursor_icon", "set_cursor_position", "set_cursor_visible",
        "set_decorations", "set_effects", "set_enabled", "set_focus", "set_focusable",
        "set_fullscreen", "set_icon", "set_ignore_cursor_events", "set_max_size", "set_maximizable",
        "set_min_size", "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar",
        "set_resizable", "set_shadow", "set_simple_fullscreen", "set_size", "set_size_constraints",
        "set_skip_taskbar", "set_theme", "set_title", "set_title_bar_style",
        "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging", "theme",
        "title", "toggle_maximize", "unmaximize", "unminimize"
    }},
};
// clang-format on

class CommandNames : public testing::TestWithParam<GroupCommands> {};

// Gathers command names from allow and deny entries separately and checks each side against the
// full list in any order; a misspelt, missing or doubled name on either side fails.
TEST_P(CommandNames, AllowAndDenyPermissionsNameExactlyTheGroupsCommands) {
  std::vector<std::string> allowed, denied;
  for (const auto& [id, permission] : manifests().at(GetParam().group).permissions) {
    allowed.insert(allowed.end(), permission.allowed_commands.begin(),
                   permission.allowed_commands.end());
    denied.insert(denied.end(), permission.denied_commands.begin(),
                  permission.denied_commands.end());
  }
  EXPECT_THAT(allowed, UnorderedElementsAreArray(GetParam().commands));
  EXPECT_THAT(denied, UnorderedElementsAreArray(GetParam().commands));
}

INSTANTIATE_TEST_SUITE_P(Groups, CommandNames, testing::ValuesIn(group_commands),
                         [](const auto& info) {
                           std::string name = info.param.group;
                           for (char& c : name) {
                             if (c == ':') c = '_';
                           }
                           return name;
                         });

// Counts only allowed commands so each command is counted once; 163 is the sum of the groups'
// command counts and 326 twice that, one allow and one deny entry per command.
TEST(PermissionManifests, TotalIs163CommandsAnd326Permissions) {
  std::size_t commands = 0, permissions = 0;
  for (const auto& [name, manifest] : manifests()) {
    permissions += manifest.permissions.size();
    for (const auto& [id, permission] : manifest.permissions) {
      commands += permission.allowed_commands.size();
    }
  }
  EXPECT_EQ(commands, 163u);
  EXPECT_EQ(permissions, 326u);
}

// Turns a command name into the form used in permission identifiers, e.g. set_webview_zoom becomes
// set-webview-zoom.
std::string hyphenated(std::string text) {
  for (char& c : text) {
    if (c == '_') c = '-';
  }
  return text;
}

TEST(PermissionManifests, AllowAndDenyAreSeparateEntriesNamingOneCommand) {
  for (const auto& [group, manifest] : manifests()) {
    for (const auto& [id, permission] : manifest.permissions) {
      SCOPED_TRACE(group + " " + id);
      // The key under which an entry is stored must equal the identifier the entry carries.
      EXPECT_EQ(permission.identifier, id);
      // Exactly one command on exactly one side per entry, so an entry is either a pure allow or a
      // pure deny.
      EXPECT_EQ(permission.allowed_commands.size() + permission.denied_commands.size(), 1u);
      const bool allows = !permission.allowed_commands.empty();
      const std::string& command =
          allows ? permission.allowed_commands[0] : permission.denied_commands[0];
      // For example, the entry naming emit_to on its allowed side must be stored as allow-emit-to.
      EXPECT_EQ(id, (allows ? "allow-" : "deny-") + hyphenated(command));
      // The opposite permission exists and names the same command on its own side.
      const std::string other_id = (allows ? "deny-" : "allow-") + hyphenated(command);
      // ASSERT because at() on the next line would throw if the opposite entry were missing.
      ASSERT_TRUE(manifest.permissions.contains(other_id));
      const auto& other = manifest.permissions.at(other_id);
      EXPECT_EQ(allows ? other.denied_commands : other.allowed_commands,
                std::vector<std::string>{command});
      // No entry carries a description, scopes, platforms or a version.
      EXPECT_FALSE(permission.description);
      EXPECT_FALSE(permission.allowed_scopes);
      EXPECT_FALSE(permission.denied_scopes);
      EXPECT_FALSE(permission.platforms);
      EXPECT_FALSE(permission.version);
    }
    // The default set is held apart in default_set, so the general sets list stays empty in every
    // group.
    EXPECT_TRUE(manifest.sets.empty()) << group;
    EXPECT_FALSE(manifest.global_scope_schema) << group;
  }
}

TEST(PermissionManifests, ResourcesHasExactlyAllowCloseAndDenyClose) {
  const auto& permissions = manifests().at("core:resources").permissions;
  ASSERT_EQ(permissions.size(), 2u);
  EXPECT_EQ(permissions.at("allow-close").allowed_commands, std::vector<std::string>{"close"});
  EXPECT_TRUE(permissions.at("allow-close").denied_commands.empty());
  EXPECT_EQ(permissions.at("deny-close").denied_commands, std::vector<std::string>{"close"});
  EXPECT_TRUE(permissions.at("deny-close").allowed_commands.empty());
}

TEST(PermissionManifests, CommandNamesBecomeHyphenatedIdentifiers) {
  // Each case names a command with several underscores or a group-specific name; its hyphenated
  // allow identifier must exist and name exactly that command.
  const struct {
    const char* group;
    const char* command;
    const char* allow;
  } cases[] = {
      {"core:webview", "set_webview_zoom", "allow-set-webview-zoom"},
      {"core:app", "toolkit_version", "allow-toolkit-version"},
      {"core:menu", "set_as_windows_menu_for_nsapp", "allow-set-as-windows-menu-for-nsapp"},
      {"core:window", "set_visible_on_all_workspaces", "allow-set-visible-on-all-workspaces"},
      {"core:event", "listen", "allow-listen"},
  };
  for (const auto& c : cases) {
    const auto& permissions = manifests().at(c.group).permissions;
    ASSERT_TRUE(permissions.contains(c.allow)) << c.allow;
    EXPECT_EQ(permissions.at(c.allow).allowed_commands, std::vector<std::string>{c.command});
  }
}

// Uses EXPECT rather than ASSERT because GoogleTest's ASSERT macros only work in functions
// returning void; on a missing set it returns an empty list so the caller's check fails instead of
// dereferencing an empty optional.
std::vector<std::string> default_members(const char* group) {
  const auto& manifest = manifests().at(group);
  EXPECT_TRUE(manifest.default_set) << group;
  if (!manifest.default_set) return {};
  EXPECT_EQ(manifest.default_set->identifier, "default");
  EXPECT_EQ(manifest.default_set->description, "");
  return manifest.default_set->members;
}

// "all N allow permissions": one per command, in the commands' key order.
std::vector<std::string> every_allow(const char* group) {
  std::vector<std::string> members;
  for (const auto& [id, permission] : manifests().at(group).permissions) {
    // Deny entries have no allowed commands and are skipped, so for a group with N commands the
    // list holds N allow identifiers.
    if (!permission.allowed_commands.empty()) members.push_back(id);
  }
  return members;
}

TEST(PermissionManifests, CoreDefaultNamesTheOtherGroupsDefaultSets) {
  // Order matters here: the core default set lists the groups in its own order, not the sorted
  // order of group names.
  EXPECT_THAT(default_members("core"),
              ElementsAre("core:path:default", "core:event:default", "core:window:default",
                          "core:webview:default", "core:app:default", "core:image:default",
                          "core:resources:default", "core:menu:default", "core:tray:default"));
  for (const std::string& member : default_members("core")) {
    // rfind strips only the trailing part, so core:path:default gives core:path; cutting at the
    // first colon would give core.
    std::string group = member.substr(0, member.rfind(':'));
    ASSERT_TRUE(manifests().contains(group)) << member;
    EXPECT_TRUE(manifests().at(group).default_set) << member;
  }
}

TEST(PermissionManifests, DefaultSetsWithAllAllowPermissions) {
  EXPECT_THAT(default_members("core:event"),
              ElementsAre("allow-emit", "allow-emit-to", "allow-listen", "allow-unlisten"));
  EXPECT_THAT(default_members("core:image"), ElementsAre("allow-from-bytes", "allow-from-path",
                                                         "allow-new", "allow-rgba", "allow-size"));
  for (const char* group : {"core:menu", "core:path", "core:tray"}) {
    // For these groups the default set must be every allow identifier in iteration order; the size
    // checks below pin the counts so that two empty lists cannot pass as equal.
    EXPECT_EQ(default_members(group), every_allow(group)) << group;
  }
  EXPECT_EQ(default_members("core:menu").size(), 22u);
  EXPECT_EQ(default_members("core:path").size(), 8u);
  EXPECT_EQ(default_members("core:tray").size(), 12u);
  EXPECT_THAT(default_members("core:resources"), ElementsAre("allow-close"));
}

TEST(PermissionManifests, DefaultSetsWithChosenAllowPermissionsKeepTheirOrder) {
  // These groups allow only a chosen subset by default, and ElementsAre also checks the order as
  // listed, which is not sorted.
  EXPECT_THAT(default_members("core:app"),
              ElementsAre("allow-version", "allow-name", "allow-toolkit-version",
                          "allow-identifier", "allow-bundle-type", "allow-register-listener",
                          "allow-remove-listener", "allow-supports-multiple-windows"));
  EXPECT_THAT(default_members("core:webview"),
              ElementsAre("allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
                          "allow-internal-toggle-devtools"));
  // 28 of the 78 window commands are allowed by default, almost all of them queries of window
  // state.
  const char* window_default[] = {
      "allow-get-all-windows",    "allow-scale-factor",
      "allow-inner-position",     "allow-outer-position",
      "allow-inner-size",         "allow-outer-size",
      "allow-is-fullscreen",      "allow-is-minimized",
      "allow-is-maximized",       "allow-is-focused",
      "allow-is-decorated",       "allow-is-resizable",
      "allow-is-maximizable",     "allow-is-minimizable",
      "allow-is-closable",        "allow-is-visible",
      "allow-is-enabled",         "allow-title",
      "allow-current-monitor",    "allow-primary-monitor",
      "allow-monitor-from-point", "allow-available-monitors",
      "allow-cursor-position",    "allow-theme",
      "allow-is-always-on-top",   "allow-activity-name",
      "allow-scene-identifier",   "allow-internal-toggle-maximize",
  };
  EXPECT_THAT(default_members("core:window"), ElementsAreArray(window_default));
}

TEST(PermissionManifests, EverySetMemberIsAnAllowPermissionOfItsGroup) {
  for (const auto& [group, manifest] : manifests()) {
    // core is skipped because its default set names other groups' sets, not permissions of its
    // own.
    if (group == "core") continue;
    for (const std::string& member : manifest.default_set->members) {
      SCOPED_TRACE(group + " " + member);
      ASSERT_TRUE(manifest.permissions.contains(member));
      EXPECT_FALSE(manifest.permissions.at(member).allowed_commands.empty());
      EXPECT_TRUE(manifest.permissions.at(member).denied_commands.empty());
      EXPECT_FALSE(member.starts_with("deny-"));
    }
  }
}

// The grant allows and denies nothing, holds no scopes and leaves application command checks off.
TEST(PermissionGrant, GrantsNothing) {
  framework::PermissionGrant grant = config::empty_permission_grant();
  EXPECT_TRUE(grant.allowed_commands.empty());
  EXPECT_TRUE(grant.denied_commands.empty());
  EXPECT_TRUE(grant.command_scopes.empty());
  EXPECT_TRUE(grant.global_scopes.empty());
  EXPECT_FALSE(grant.check_application_commands);
}

}  // namespace

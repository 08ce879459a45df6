/*
 * Builds one permission manifest per group from static command tables. manifest_of gives each
 * command two permissions, "allow-…" allowing only that command and "deny-…" denying only it. It
 * then fills the group's "default" set, either with every allow permission in command order or
 * with the listed member names. built_in_permission_manifests keys the results by group name. The
 * grant returned alongside is empty.
 */
#include "config/permission_manifests.hpp"

#include <span>
#include <string_view>

namespace config {

namespace {

using Names = std::span<const std::string_view>;

// A group's commands in key order and the members of its default set. An empty member list
// with every_allow set means: the allow permission of every command, in command order.
struct GroupTable {
  // The key under which the manifest is stored by built_in_permission_manifests.
  std::string_view name;
  // Each entry gives two permissions in the manifest. An empty list, as for "core", gives no
  // permissions at all.
  Names commands;
  // Copied into the default set exactly as written. They are not checked against `commands`, so
  // core's entries name other groups' default sets.
  Names default_members;
  // When set, the allow permission of every command joins the default set before any listed
  // members.
  bool every_allow = false;
};

// clang-format off

constexpr std::string_view core_default[] = {
    "core:path:default", "core:event:default", "core:window:default", "core:webview:default",
    "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
    "core:tray:default",
};

constexpr std::string_view app_commands[] = {
    "app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers",
    "identifier", "name", "register_listener", "remove_data_store", "remove_listener",
    "set_app_theme", "set_dock_visibility", "supports_multiple_windows", "toolkit_version",
    "version",
};
// These names must match allow_identifier of commands above: "allow-toolkit-version" comes from
// "toolkit_version". A mismatch would name a permission that does not exist in this manifest.
constexpr std::string_view app_default[] = {
    "allow-version", "allow-name", "allow-toolkit-version", "allow-identifier",
    "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
    "allow-supports-multiple-windows",
};

// With every_allow, the default set becomes allow-emit, allow-emit-to, allow-listen and
// allow-unlisten.
constexpr std::string_view event_commands[] = {
    "emit", "emit_to", "listen", "unlisten",
};

constexpr std::string_view image_commands[] = {
    "from_bytes", "from_path", "new", "rgba", "size",
};

// 22 commands, so 44 permissions. Because of every_allow, the default set holds all 22 allow
// permissions.
constexpr std::string_view menu_commands[] = {
    "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
    "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
    "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
    "set_checked", "set_enabled", "set_icon", "set_text", "text",
};

constexpr std::string_view path_commands[] = {
    "basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
    "resolve_directory",
};

constexpr std::string_view resources_commands[] = {
    "close",
};
// The only command's allow permission, which is exactly what every_allow would have produced.
constexpr std::string_view resources_default[] = {
    "allow-close",
};

constexpr std::string_view tray_commands[] = {
    "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
    "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
    "set_title", "set_tooltip", "set_visible",
};

constexpr std::string_view webview_commands[] = {
    "clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
    "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
    "set_webview_background_color", "set_webview_focus", "set_webview_position",
    "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide", "webview_position",
    "webview_show", "webview_size",
};
// Only 4 of the 18 webview commands are allowed by default.
constexpr std::string_view webview_default[] = {
    "allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
    "allow-internal-toggle-devtools",
};

constexpr std::string_view window_commands[] = {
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
    "title", "toggle_maximize", "unmaximize", "unminimize",
};
// 28 allow permissions, kept in this listed order rather than command order.
constexpr std::string_view window_default[] = {
    "allow-get-all-windows", "allow-scale-factor", "allow-inner-position",
    "allow-outer-position", "allow-inner-size", "allow-outer-size", "allow-is-fullscreen",
    "allow-is-minimized", "allow-is-maximized", "allow-is-focused", "allow-is-decorated",
    "allow-is-resizable", "allow-is-maximizable", "allow-is-minimizable", "allow-is-closable",
    "allow-is-visible", "allow-is-enabled", "allow-title", "allow-current-monitor",
    "allow-primary-monitor", "allow-monitor-from-point", "allow-available-monitors",
    "allow-cursor-position", "allow-theme", "allow-is-always-on-top", "allow-activity-name",
    "allow-scene-identifier", "allow-internal-toggle-maximize",
};

// The groups in their build order, which is also their key order.
constexpr GroupTable groups[] = {
    {"core",           {},                 core_default},
    {"core:app",       app_commands,       app_default},
    {"core:event",     event_commands,     {},                 true},
    {"core:image",     image_commands,     {},                 true},
    {"core:menu",      menu_commands,      {},                 true},
    {"core:path",      path_commands,      {},                 true},
    {"core:resources", resources_commands, resources_default},
    {"core:tray",      tray_commands,      {},                 true},
    {"core:webview",   webview_commands,   webview_default},
    {"core:window",    window_commands,    window_default},
};

// clang-format on

// "set_webview_zoom" -> "set-webview-zoom"
std::string hyphenated(std::string_view command) {
  // Only underscores change; any other character, including a hyphen already present, passes
  // through unchanged.
  std::string text(command);
  for (char& c : text) {
    if (c == '_') c = '-';
  }
  return text;
}

std::string allow_identifier(std::string_view command) {
  return "allow-" + hyphenated(command);
}
std::string deny_identifier(std::string_view command) {
  return "deny-" + hyphenated(command);
}

// For "core:image", the command "from_path" yields "allow-from-path", allowing only from_path, and
// "deny-from-path", denying only it.
framework::PermissionManifest manifest_of(const GroupTable& group) {
  framework::PermissionManifest manifest;
  // The set is named "default" and has an empty description. Members are added below: first the
  // every_allow entries, then the listed members.
  framework::PermissionSet default_set{"default", "", {}};
  for (std::string_view command : group.commands) {
    std::string allow = allow_identifier(command);
    std::string deny = deny_identifier(command);
    framework::Permission allowing;
    allowing.identifier = allow;
    allowing.allowed_commands = {std::string(command)};
    // Permissions are keyed by their own identifier, so each can be looked up by the name default
    // sets use.
    manifest.permissions.emplace(allow, std::move(allowing));
    framework::Permission denying;
    denying.identifier = deny;
    denying.denied_commands = {std::string(command)};
    manifest.permissions.emplace(deny, std::move(denying));
    if (group.every_allow) default_set.members.push_back(allow);
  }
  // Runs even when every_allow is set. If a group had both, its listed members would follow the
  // generated ones.
  for (std::string_view member : group.default_members) default_set.members.emplace_back(member);
  manifest.default_set = std::move(default_set);
  return manifest;
}

}  // namespace

framework::PermissionManifests built_in_permission_manifests() {
  framework::PermissionManifests manifests;
  // Walks `groups` in table order, giving one manifest per group name.
  for (const GroupTable& group : groups) manifests.emplace(group.name, manifest_of(group));
  return manifests;
}

framework::PermissionGrant empty_permission_grant() {
  return {};
}

}  // namespace config

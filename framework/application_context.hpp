#pragma once

// The record an application hands to the framework: who it is, its windows, its front end, its
// packaging settings, icons, embedded assets and the access authority for page-to-host commands.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/access_control.hpp"
#include "framework/semver.hpp"
#include "framework/url.hpp"

namespace framework {

// A window's start address: an outside http(s) address, a URL of another scheme, or a path into
// the embedded assets.
struct ExternalUrl {
  Url url;
};
struct CustomUrl {
  Url url;
};
struct AppPath {
  std::string path;
};
using WebviewUrl = std::variant<ExternalUrl, CustomUrl, AppPath>;
WebviewUrl webview_url_from_text(std::string_view text);

struct LogicalPosition {
  double x = 0;
  double y = 0;
};
struct PreventOverflow {
  std::optional<double> margin_width;
  std::optional<double> margin_height;
};
enum class Theme { light, dark };
enum class TitleBarStyle { visible, transparent, overlay };
TitleBarStyle title_bar_style_from_text(std::string_view text);
enum class ScrollBarStyle { default_style, fluent_overlay };
enum class BackgroundThrottling { disabled, suspend, throttle };
struct Color {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};
struct WindowEffects {
  std::vector<std::string> effects;
  std::optional<std::string> state;
  std::optional<double> radius;
  std::optional<Color> color;
};

// One window entry, with the keys of the window configuration in their reader's order.
struct WindowSettings {
  std::string label;
  bool create = true;
  WebviewUrl url = AppPath{"index.html"};
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  bool center = false;
  std::optional<double> x;
  std::optional<double> y;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  std::optional<PreventOverflow> prevent_overflow;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title;
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::optional<std::string> window_classname;
  std::optional<Theme> theme;
  TitleBarStyle title_bar_style = TitleBarStyle::visible;
  std::optional<LogicalPosition> traffic_light_position;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::string> additional_browser_args;
  bool shadow = true;
  std::optional<WindowEffects> window_effects;
  bool incognito = false;
  std::optional<std::string> parent;
  std::optional<Url> proxy_url;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  std::optional<bool> devtools;
  std::optional<Color> background_color;
  std::optional<BackgroundThrottling> background_throttling;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool disable_input_accessory_view = false;
  std::optional<std::string> data_directory;
  std::optional<std::array<std::uint8_t, 16>> data_store_identifier;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::default_style;
  std::optional<std::string> activity_name;
  std::optional<std::string> created_by_activity_name;
  std::optional<std::string> requested_by_scene_identifier;
  bool general_autofill_enabled = true;
};

struct Identity {
  std::optional<std::string> product_name;
  std::optional<std::string> version;
  std::string identifier;
  std::optional<std::string> executable_name;
  std::optional<std::string> schema_location;
};

struct FrontendLocation {  // only the address kind is used here
  Url url;
};

struct BuildSettings {
  std::optional<Url> development_url;
  std::optional<FrontendLocation> frontend_location;
};

struct BundleSettings {
  std::vector<std::string> icons;
  std::optional<std::string> fixed_runtime_path;  // fixed WebView2 runtime, relative to the exe
};

struct SecuritySettings {
  std::optional<std::string> content_security_policy;
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

// 8-bit RGBA, row by row from the top; the pixels live in constant data and are referred to.
struct Image {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Web assets compiled into the program, looked up by path.
class EmbeddedAssets {
 public:
  virtual ~EmbeddedAssets() = default;
  virtual std::optional<std::span<const std::uint8_t>> get(std::string_view path) const = 0;
  virtual std::size_t size() const = 0;
};

// A table with no entry: every look-up finds nothing.
class EmptyAssets final : public EmbeddedAssets {
 public:
  std::optional<std::span<const std::uint8_t>> get(std::string_view) const override {
    return std::nullopt;
  }
  std::size_t size() const override { return 0; }
};

struct ApplicationContext {
  Identity identity;
  std::vector<WindowSettings> windows;
  BuildSettings build;
  BundleSettings bundle;
  SecuritySettings security;
  std::map<std::string, std::string> plugin_settings;  // plug-in name to its JSON settings
  PackageInfo package_info;
  std::optional<std::vector<std::uint8_t>> application_icon;
  std::optional<Image> default_window_icon;
  std::unique_ptr<EmbeddedAssets> embedded_assets;
  std::unique_ptr<AccessAuthority> access_authority;
};

}  // namespace framework

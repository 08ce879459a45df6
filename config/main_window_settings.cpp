/*
 * Sets every main-window key to a fixed value. The label and title come from the header's
 * constants. The window starts on about:blank, maximized and not visible, with a default size of
 * 1440×960 and a minimum of 900×640.
 */
#include "config/main_window_settings.hpp"

#include "config/constant_parsing.hpp"

namespace config {

framework::WindowSettings main_window_settings() {
  // Every key the window has a value for, in the order of the window configuration; the keys
  // left out stay unset and the framework decides for them.
  framework::WindowSettings window;
  window.label = std::string(MAIN_WINDOW_LABEL);
  window.create = true;
  // Parsed with the start-address rule, so this text must parse as a URL; otherwise the process
  // ends.
  window.url = parsed_constant_start_address("about:blank");
  window.drag_drop_enabled = true;
  window.center = false;
  // Matches the default size used by the launch baseline window.
  window.width = 1440.0;
  window.height = 960.0;
  window.min_width = 900.0;
  window.min_height = 640.0;
  window.resizable = true;
  window.maximizable = true;
  window.minimizable = true;
  window.closable = true;
  window.title = std::string(MAIN_WINDOW_TITLE);
  window.fullscreen = false;
  window.focus = true;
  window.focusable = true;
  window.transparent = false;
  window.maximized = true;
  // Hidden at creation even though `maximized` is set; something else must show the window later.
  window.visible = false;
  window.decorations = true;
  window.always_on_bottom = false;
  window.always_on_top = false;
  window.visible_on_all_workspaces = false;
  window.content_protected = false;
  window.skip_taskbar = false;
  // The title bar stays visible and `hidden_title` is false, so the title text is shown.
  window.title_bar_style = framework::TitleBarStyle::visible;
  window.hidden_title = false;
  window.accept_first_mouse = false;
  window.shadow = true;
  window.incognito = false;
  window.zoom_hotkeys_enabled = false;
  window.browser_extensions_enabled = false;
  window.use_https_scheme = false;
  window.javascript_disabled = false;
  window.allow_link_preview = true;
  window.disable_input_accessory_view = false;
  window.scroll_bar_style = framework::ScrollBarStyle::default_style;
  window.general_autofill_enabled = true;
  return window;
}

}  // namespace config

/*
 * Checks the settings config::main_window_settings returns for the main window: its label, a
 * hidden but maximized start on about:blank, its title and sizes, the value of each boolean switch
 * and two styles, and that every optional key is left unset. The switch and key tests keep each
 * configuration key name beside the value read from the record, so a failure names the key that
 * differs.
 */
#include "config/main_window_settings.hpp"

#include <gtest/gtest.h>

namespace {

using framework::WindowSettings;

TEST(MainWindowSettings, StartsHiddenMaximizedAndBlank) {
  WindowSettings window = config::main_window_settings();
  EXPECT_EQ(window.label, "main");
  EXPECT_TRUE(window.create);
  EXPECT_FALSE(window.visible);
  EXPECT_TRUE(window.maximized);
  // std::get below throws if the url holds another alternative, so this ASSERT ends the test first
  // with a readable message.
  ASSERT_TRUE(std::holds_alternative<framework::CustomUrl>(window.url))
      << "about:blank is neither an outside address nor an asset path";
  const framework::Url& url = std::get<framework::CustomUrl>(window.url).url;
  EXPECT_EQ(url.href, "about:blank");
  EXPECT_EQ(url.scheme, "about");
  // The path holds blank with no leading slash, because about:blank has no authority part before
  // it.
  EXPECT_EQ(url.path, "blank");
}

TEST(MainWindowSettings, TitleHasTheBarBetweenSpaces) {
  // Compared exactly, so the title must have the bar with one space on each side and nothing more.
  EXPECT_EQ(config::main_window_settings().title, "Belvorin | Imaging Research");
}

TEST(MainWindowSettings, SizesAreTheConfiguredOnes) {
  WindowSettings window = config::main_window_settings();
  // EXPECT_EQ compares the doubles exactly, so each size must come through unchanged as
  // configured.
  EXPECT_EQ(window.width, 1440.0);
  EXPECT_EQ(window.height, 960.0);
  EXPECT_EQ(window.min_width, 900.0);
  EXPECT_EQ(window.min_height, 640.0);
}

// Every switch of the window with its value: a default of the record that differs from the
// configured value shows up here.
TEST(MainWindowSettings, SwitchesHaveTheirConfiguredValues) {
  WindowSettings w = config::main_window_settings();
  // Each entry pairs a configuration key with the value read from the record and the value
  // expected, so one loop checks all 27 switches.
  struct Switch {
    const char* key;
    bool actual;
    bool expected;
  };
  const Switch switches[] = {
      {"dragDropEnabled", w.drag_drop_enabled, true},
      {"center", w.center, false},
      {"resizable", w.resizable, true},
      {"maximizable", w.maximizable, true},
      {"minimizable", w.minimizable, true},
      {"closable", w.closable, true},
      {"fullscreen", w.fullscreen, false},
      {"focus", w.focus, true},
      {"focusable", w.focusable, true},
      {"transparent", w.transparent, false},
      {"decorations", w.decorations, true},
      {"alwaysOnBottom", w.always_on_bottom, false},
      {"alwaysOnTop", w.always_on_top, false},
      {"visibleOnAllWorkspaces", w.visible_on_all_workspaces, false},
      {"contentProtected", w.content_protected, false},
      {"skipTaskbar", w.skip_taskbar, false},
      {"hiddenTitle", w.hidden_title, false},
      {"acceptFirstMouse", w.accept_first_mouse, false},
      {"shadow", w.shadow, true},
      {"incognito", w.incognito, false},
      {"zoomHotkeysEnabled", w.zoom_hotkeys_enabled, false},
      {"browserExtensionsEnabled", w.browser_extensions_enabled, false},
      {"useHttpsScheme", w.use_https_scheme, false},
      {"javascriptDisabled", w.javascript_disabled, false},
      {"allowLinkPreview", w.allow_link_preview, true},
      {"disableInputAccessoryView", w.disable_input_accessory_view, false},
      {"generalAutofillEnabled", w.general_autofill_enabled, true},
  };
  // All entries share this one check, so streaming s.key is what tells which switch failed.
  for (const Switch& s : switches) EXPECT_EQ(s.actual, s.expected) << s.key;
  EXPECT_EQ(w.title_bar_style, framework::TitleBarStyle::visible);
  EXPECT_EQ(w.scroll_bar_style, framework::ScrollBarStyle::default_style);
}

TEST(MainWindowSettings, UnsetKeysAreAbsent) {
  WindowSettings w = config::main_window_settings();
  struct Key {
    const char* key;
    bool present;
  };
  // Only presence is recorded; any of these keys that gains a value in the settings fails the loop
  // below, which names it.
  const Key keys[] = {
      {"userAgent", w.user_agent.has_value()},
      {"x", w.x.has_value()},
      {"y", w.y.has_value()},
      {"maxWidth", w.max_width.has_value()},
      {"maxHeight", w.max_height.has_value()},
      {"preventOverflow", w.prevent_overflow.has_value()},
      {"windowClassname", w.window_classname.has_value()},
      {"theme", w.theme.has_value()},
      {"trafficLightPosition", w.traffic_light_position.has_value()},
      {"tabbingIdentifier", w.tabbing_identifier.has_value()},
      {"additionalBrowserArgs", w.additional_browser_args.has_value()},
      {"windowEffects", w.window_effects.has_value()},
      {"parent", w.parent.has_value()},
      {"proxyUrl", w.proxy_url.has_value()},
      {"devtools", w.devtools.has_value()},
      {"backgroundColor", w.background_color.has_value()},
      {"backgroundThrottling", w.background_throttling.has_value()},
      {"dataDirectory", w.data_directory.has_value()},
      {"dataStoreIdentifier", w.data_store_identifier.has_value()},
      {"activityName", w.activity_name.has_value()},
      {"createdByActivityName", w.created_by_activity_name.has_value()},
      {"requestedBySceneIdentifier", w.requested_by_scene_identifier.has_value()},
  };
  for (const Key& k : keys) EXPECT_FALSE(k.present) << k.key;
}

}  // namespace

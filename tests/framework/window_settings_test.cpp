/*
 * Checks two of the application context's text parsers. webview_url_from_text chooses a CustomUrl,
 * ExternalUrl or AppPath variant from the text's form. title_bar_style_from_text maps style names
 * to TitleBarStyle.
 */
#include <gtest/gtest.h>

#include "framework/application_context.hpp"

namespace {

TEST(WebviewUrlFromText, ChoosesTheFormByTheText) {
  auto blank = framework::webview_url_from_text("about:blank");
  ASSERT_TRUE(std::holds_alternative<framework::CustomUrl>(blank));
  EXPECT_EQ(std::get<framework::CustomUrl>(blank).url.scheme, "about");
  EXPECT_EQ(std::get<framework::CustomUrl>(blank).url.path, "blank");

  for (const char* text : {"http://localhost:8091/", "https://example.org/x"}) {
    auto outside = framework::webview_url_from_text(text);
    ASSERT_TRUE(std::holds_alternative<framework::ExternalUrl>(outside)) << text;
    EXPECT_EQ(std::get<framework::ExternalUrl>(outside).url.href, text);
  }

  // Text without a scheme, the empty string included, becomes an app path kept exactly as given.
  for (const char* text : {"index.html", "pages/start.html", ""}) {
    auto asset = framework::webview_url_from_text(text);
    ASSERT_TRUE(std::holds_alternative<framework::AppPath>(asset)) << text;
    EXPECT_EQ(std::get<framework::AppPath>(asset).path, text);
  }
}

TEST(TitleBarStyleFromText, MatchesTheTwoNamesWithoutRegardToCase) {
  using framework::TitleBarStyle;
  // Only the exact names count, in any letter case; a trailing space or a shortened name falls
  // back to visible.
  const std::pair<const char*, TitleBarStyle> cases[] = {
      {"transparent", TitleBarStyle::transparent}, {"Transparent", TitleBarStyle::transparent},
      {"OVERLAY", TitleBarStyle::overlay},         {"overlay", TitleBarStyle::overlay},
      {"visible", TitleBarStyle::visible},         {"", TitleBarStyle::visible},
      {"overlay ", TitleBarStyle::visible},        {"transparen", TitleBarStyle::visible}};
  for (const auto& [text, style] : cases) {
    EXPECT_EQ(framework::title_bar_style_from_text(text), style) << '"' << text << '"';
  }
}

}  // namespace

/*
 * Reads window settings from text. Anything parse_url rejects, like "index.html", is kept as an
 * application path; http and https URLs are external and any other scheme is custom. Title bar
 * styles match without regard to ASCII case, and unknown text falls back to visible.
 */
#include <algorithm>
#include <cctype>

#include "framework/application_context.hpp"

namespace framework {

namespace {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

WebviewUrl webview_url_from_text(std::string_view text) {
  auto url = parse_url(text);
  if (!url) return AppPath{std::string(text)};
  if (url->scheme == "http" || url->scheme == "https") return ExternalUrl{*std::move(url)};
  return CustomUrl{*std::move(url)};
}

TitleBarStyle title_bar_style_from_text(std::string_view text) {
  if (equal_ignoring_ascii_case(text, "transparent")) return TitleBarStyle::transparent;
  if (equal_ignoring_ascii_case(text, "overlay")) return TitleBarStyle::overlay;
  return TitleBarStyle::visible;
}

}  // namespace framework

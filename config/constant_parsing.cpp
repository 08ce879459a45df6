/*
 * Turns the configuration's constant texts into framework URLs, start addresses and versions. Each
 * parser either returns the parsed value or calls constant_failed, which never returns. Its fatal
 * message names the kind of constant, quotes the text and appends the parse error's display.
 */
#include "config/constant_parsing.hpp"

#include <string>

#include "platform/fatal.hpp"

namespace config {

namespace {

[[noreturn]] void constant_failed(std::string_view what, std::string_view text,
                                  const platform::Error& error) {
  platform::fatal_error("the configured " + std::string(what) + " \"" + std::string(text) +
                        "\" does not parse: " + error.display());
}

}  // namespace

framework::Url parsed_constant_url(std::string_view text) {
  auto url = framework::parse_url(text);
  if (!url) constant_failed("address", text, url.error());
  return std::move(*url);
}

framework::WebviewUrl parsed_constant_start_address(std::string_view text) {
  framework::WebviewUrl address = framework::webview_url_from_text(text);
  // webview_url_from_text yields an AppPath for text it does not take as a URL. Here that case is
  // treated as a parse failure instead of being accepted as an asset path.
  if (std::holds_alternative<framework::AppPath>(address)) {
    constant_failed("start address", text, platform::Error::url("not a URL"));
  }
  return address;
}

framework::SemanticVersion parsed_constant_version(std::string_view text) {
  auto version = framework::parse_semver(text);
  if (!version) constant_failed("version", text, version.error());
  return std::move(*version);
}

}  // namespace config

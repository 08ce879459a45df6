#include "framework/url.hpp"

#include <array>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

namespace framework {

namespace {

struct SpecialScheme {
  std::string_view name;
  // Absent for file, which has no default port.
  std::optional<std::uint16_t> default_port;
};

// The schemes whose addresses always have a host and a path (they start with "/").
constexpr std::array<SpecialScheme, 6> special_schemes{
    {{"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}, {"ftp", 21}, {"file", std::nullopt}}};

const SpecialScheme* find_special(std::string_view scheme) {
  for (const auto& special : special_schemes) {
    if (special.name == scheme) return &special;
  }
  return nullptr;
}

platform::Result<std::optional<std::uint16_t>> parse_port(std::string_view text) {
  if (text.empty()) return std::optional<std::uint16_t>();
  std::uint32_t value = 0;
  for (char c : text) {
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked at each digit, so the value never exceeds 655359 and can't wrap.
    if (value > 65535) return platform::fail(platform::Error::url("invalid port number"));
  }
  return std::optional<std::uint16_t>(static_cast<std::uint16_t>(value));
}

// The normal form browsers give: special schemes get "/" for an empty path and lose their
// default port.
platform::Status normalise_special(boost::urls::url& url, const SpecialScheme& special,
                                   std::optional<std::uint16_t>& port) {
  // Only file may have an empty host.
  if (special.name != "file" && url.encoded_host().empty()) {
    return platform::fail(platform::Error::url("empty host"));
  }
  if (url.encoded_path().empty()) {
    // Rebuilt as text: setting the path of such an address in place gives "/./".
    std::string text =
        std::string(url.scheme()) + "://" + std::string(url.encoded_authority()) + "/";
    if (url.has_query()) text += "?" + std::string(url.encoded_query());
    if (url.has_fragment()) text += "#" + std::string(url.encoded_fragment());
    url = boost::urls::url(*boost::urls::parse_uri(text));
  }
  // Since file has no default port, a file URL keeps any port it names.
  if (port && port == special.default_port) port.reset();
  if (!port) url.remove_port();
  return {};
}

}  // namespace

platform::Result<Url> parse_url(std::string_view text) {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) {
    return platform::fail(platform::Error::url("invalid URL: " + parsed.error().message()));
  }
  boost::urls::url url(*parsed);
  url.normalize();
  auto port = parse_port(url.port());
  if (!port) return platform::fail(port.error());
  if (const auto* special = find_special(url.scheme())) {
    if (auto normalised = normalise_special(url, *special, *port); !normalised) {
      return platform::fail(normalised.error());
    }
  }
  Url result;
  result.href = std::string(url.buffer());
  result.scheme = std::string(url.scheme());
  result.host = std::string(url.encoded_host());
  // The port after normalising, absent when it was the scheme's default.
  result.port = *port;
  result.path = std::string(url.encoded_path());
  result.fragment = std::string(url.encoded_fragment());
  return result;
}

}  // namespace framework

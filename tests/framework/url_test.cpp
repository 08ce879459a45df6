/*
 * Tests framework::parse_url. A parameterised suite feeds UrlCase rows and checks the normal href
 * and each part, and a plain test checks that text which is no absolute URL fails. Expected ports
 * are optional, so a port that normalisation drops shows as nullopt.
 */
#include "framework/url.hpp"

#include <gtest/gtest.h>

#include <cctype>

namespace {

// The input text followed by its expected href and parts. The port is nullopt when absent or the
// scheme's default, as with :80 for http and :443 for https.
struct UrlCase {
  const char* text;
  const char* href;
  const char* scheme;
  const char* host;
  std::optional<std::uint16_t> port;
  const char* path;
  const char* fragment;
};

class ParseUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ParseUrl, GivesTheNormalFormAndItsParts) {
  const auto& c = GetParam();
  auto url = framework::parse_url(c.text);
  // ASSERT ends the case before a failed result is dereferenced below.
  ASSERT_TRUE(url) << c.text << ": " << url.error().text();
  EXPECT_EQ(url->href, c.href);
  EXPECT_EQ(url->scheme, c.scheme);
  EXPECT_EQ(url->host, c.host);
  EXPECT_EQ(url->port, c.port);
  EXPECT_EQ(url->path, c.path);
  EXPECT_EQ(url->fragment, c.fragment);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseUrl,
    ::testing::Values(UrlCase{"http://localhost:8091/", "http://localhost:8091/", "http",
                              "localhost", 8091, "/", ""},
                      UrlCase{"about:blank", "about:blank", "about", "", std::nullopt, "blank", ""},
                      UrlCase{"http://localhost:8110/index.html#overview",
                              "http://localhost:8110/index.html#overview", "http", "localhost",
                              8110, "/index.html", "overview"},
                      // Browsers' normal form: scheme and host in lower case, "/" for an empty
                      // path, no default port, no dot segments.
                      UrlCase{"HTTP://LocalHost:8091", "http://localhost:8091/", "http",
                              "localhost", 8091, "/", ""},
                      UrlCase{"http://localhost:80/a/./b/../c", "http://localhost/a/c", "http",
                              "localhost", std::nullopt, "/a/c", ""},
                      UrlCase{"https://example.org:443", "https://example.org/", "https",
                              "example.org", std::nullopt, "/", ""},
                      UrlCase{"http://127.0.0.1:8091/api", "http://127.0.0.1:8091/api", "http",
                              "127.0.0.1", 8091, "/api", ""},
                      UrlCase{"file:///tmp/page.html", "file:///tmp/page.html", "file", "",
                              std::nullopt, "/tmp/page.html", ""}),
    [](const auto& info) {
      // Test names may hold only letters, digits and '_', so every other character becomes '_',
      // and the index keeps the names apart. For example, index 1 with "about:blank" gives
      // "case1_about_blank".
      std::string name = "case" + std::to_string(info.index) + "_";
      for (char c : std::string(info.param.text)) name += std::isalnum(c) ? c : '_';
      return name;
    });

TEST(ParseUrl, TextThatIsNoAbsoluteUrlIsAUrlError) {
  // Covers empty text, relative references, a missing host, a space inside, a port above 65535 and
  // an unclosed IPv6 bracket.
  for (const char* text : {"", "index.html", "/index.html", "http://", "localhost:8091 /x",
                           "http://localhost:99999/", "http://[::1/"}) {
    auto url = framework::parse_url(text);
    // The message is built only when the assertion fails, that is when a URL came back, so there
    // is an href to print.
    ASSERT_FALSE(url) << text << " gave " << url->href;
    EXPECT_EQ(url.error().kind(), platform::ErrorKind::url) << text;
    EXPECT_FALSE(url.error().text().empty()) << text;
  }
}

}  // namespace

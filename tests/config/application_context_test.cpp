/*
 * Checks the application context that config::build_application_context assembles from an asset
 * table it is handed: identity, the single main window, parsed front-end addresses, bundle and
 * security settings, package info, the window icon and an access authority that holds the
 * permission manifests with an empty grant. Most tests go through build(), which hands over an
 * EmptyAssets table; one hands its own table to see that the context keeps that very object. The
 * death tests check that the constant parsers end the process with exit code 101 and print the
 * text they could not parse.
 */
#include "config/application_context.hpp"

#include <gtest/gtest.h>

#include "config/constant_parsing.hpp"
#include "config/window_icon.hpp"

namespace {

// Each call builds a fresh context, so tests that compare two builds compare independent results,
// not one shared object.
framework::ApplicationContext build() {
  return config::build_application_context(std::make_unique<framework::EmptyAssets>());
}

TEST(ApplicationContext, IdentityIsTheProducts) {
  auto context = build();
  EXPECT_EQ(context.identity.product_name, "Belvorin Imaging Research");
  EXPECT_EQ(context.identity.version, "0.6.3");
  EXPECT_EQ(context.identity.identifier, "com.halvernworks.beta");
  EXPECT_FALSE(context.identity.executable_name);
  EXPECT_FALSE(context.identity.schema_location);
}

TEST(ApplicationContext, HoldsOnlyTheMainWindow) {
  auto context = build();
  ASSERT_EQ(context.windows.size(), 1u);
  EXPECT_EQ(context.windows[0].label, "main");
  EXPECT_FALSE(context.windows[0].visible);
}

TEST(ApplicationContext, FrontEndAddressesAreParsed) {
  auto context = build();
  ASSERT_TRUE(context.build.development_url);
  ASSERT_TRUE(context.build.frontend_location);
  // Both the development URL and the front-end location's URL must parse to the same address;
  // taking their addresses lets one loop check every field of both.
  for (const framework::Url* url :
       {&*context.build.development_url, &context.build.frontend_location->url}) {
    EXPECT_EQ(url->href, "http://localhost:8091/");
    EXPECT_EQ(url->scheme, "http");
    EXPECT_EQ(url->host, "localhost");
    EXPECT_EQ(url->port, 8091);
    EXPECT_EQ(url->path, "/");
  }
}

TEST(ApplicationContext, BundleAndSecuritySettings) {
  auto context = build();
  EXPECT_EQ(context.bundle.icons, (std::vector<std::string>{"icons/icon.ico", "icons/icon.png"}));
  EXPECT_FALSE(context.bundle.fixed_runtime_path) << "no private WebView2 runtime";
  EXPECT_FALSE(context.security.content_security_policy);
  EXPECT_TRUE(context.plugin_settings.empty());
  EXPECT_FALSE(context.application_icon);
}

TEST(ApplicationContext, PackageInfoAgreesWithTheIdentity) {
  auto context = build();
  const auto& info = context.package_info;
  // Dereferences product_name, which IdentityIsTheProducts expects to hold a value; the package
  // info name must be the same text.
  EXPECT_EQ(info.name, *context.identity.product_name);
  EXPECT_EQ(info.version, (framework::SemanticVersion{0, 6, 3, {}, {}}));
  EXPECT_FALSE(info.authors.empty());
  EXPECT_EQ(info.description, "Belvorin multimodality imaging research workstation");
  EXPECT_EQ(info.package_name, "halvern-works-beta");
}

TEST(ApplicationContext, FixedTextsAndIconPixelsAreReferencedNotCopied) {
  auto first = build();
  auto second = build();
  // Equal data() pointers across two independent builds show that these strings view the same
  // constant storage rather than holding a copy per build.
  EXPECT_EQ(first.package_info.authors.data(), second.package_info.authors.data());
  EXPECT_EQ(first.package_info.description.data(), second.package_info.description.data());
  EXPECT_EQ(first.package_info.package_name.data(), second.package_info.package_name.data());
  ASSERT_TRUE(first.default_window_icon);
  // The icon's pixel view must point into the very block config::window_icon_pixels returns; 1024
  // bytes is 16 × 16 pixels × 4 RGBA bytes.
  EXPECT_EQ(first.default_window_icon->rgba.data(), config::window_icon_pixels().data());
  EXPECT_EQ(first.default_window_icon->rgba.size(), 1024u);
  EXPECT_EQ(first.default_window_icon->width, 16u);
  EXPECT_EQ(first.default_window_icon->height, 16u);
}

// The record owns the table it was handed.
class CountingAssets final : public framework::EmbeddedAssets {
 public:
  // Finds nothing for any path; the test needs only an object whose address can be traced into the
  // context.
  std::optional<std::span<const std::uint8_t>> get(std::string_view) const override {
    return std::nullopt;
  }
  std::size_t size() const override { return 0; }
};

TEST(ApplicationContext, TakesTheAssetTableOver) {
  auto assets = std::make_unique<CountingAssets>();
  // Keeps the raw address before the move, because after std::move the unique_ptr assets no longer
  // points at the table.
  const framework::EmbeddedAssets* handed = assets.get();
  auto context = config::build_application_context(std::move(assets));
  // The same address means the context holds the handed object itself, not a copy or a new table.
  EXPECT_EQ(context.embedded_assets.get(), handed);
}

TEST(ApplicationContext, EveryAssetLookUpFindsNothing) {
  auto context = build();
  ASSERT_TRUE(context.embedded_assets);
  EXPECT_EQ(context.embedded_assets->size(), 0u);
  // The paths cover empty, root, relative and absolute names, a non-file address, a parent
  // reference and an icon path listed in the bundle; every one must miss, since EmptyAssets holds
  // nothing.
  for (const char* path : {"", "/", "index.html", "/index.html", "about:blank", "../x",
                           "icons/icon.png", "assets/index.js"}) {
    EXPECT_FALSE(context.embedded_assets->get(path)) << path;
  }
}

TEST(ApplicationContext, AuthorityHoldsTheManifestsAndAnEmptyGrant) {
  auto context = build();
  ASSERT_TRUE(context.access_authority);
  // Ten manifests, one per built-in group, matching the group list checked in the permission
  // manifest tests.
  EXPECT_EQ(context.access_authority->manifests().size(), 10u);
  const auto& grant = context.access_authority->grant();
  EXPECT_TRUE(grant.allowed_commands.empty());
  EXPECT_TRUE(grant.denied_commands.empty());
  EXPECT_TRUE(grant.command_scopes.empty());
  EXPECT_TRUE(grant.global_scopes.empty());
  EXPECT_FALSE(grant.check_application_commands);
}

TEST(ApplicationContext, AuthorityRefusesEveryCommandOfEveryGroup) {
  auto context = build();
  // With an empty grant no caller may be allowed anything, whatever window, webview and origin it
  // names.
  const framework::CommandCaller caller{"main", "main", "http://localhost:8091"};
  std::size_t asked = 0;
  // Asks about each command named by an allow permission of each manifest; 163 is the sum of the
  // groups' command counts, 15 + 4 + 5 + 22 + 8 + 1 + 12 + 18 + 78.
  for (const auto& [group, manifest] : context.access_authority->manifests()) {
    for (const auto& [id, permission] : manifest.permissions) {
      for (const std::string& command : permission.allowed_commands) {
        EXPECT_FALSE(context.access_authority->allows(group, command, caller))
            << group << " " << command;
        ++asked;
      }
    }
  }
  // Counting the questions guards against the loops asking nothing, which would let every
  // EXPECT_FALSE above pass without checking anything.
  EXPECT_EQ(asked, 163u);
  // Default-set members and groups that do not exist are refused all the same.
  EXPECT_FALSE(context.access_authority->allows("core:window", "is_visible", caller));
  EXPECT_FALSE(context.access_authority->allows("core:event", "listen", caller));
  EXPECT_FALSE(context.access_authority->allows("core:nothing", "listen", caller));
}

TEST(ApplicationContext, ComesOutTheSameOnEveryBuild) {
  auto first = build();
  auto second = build();
  // Compares a sample of fields from two builds, optional ones included, so any difference between
  // builds would show up here.
  EXPECT_EQ(first.identity.product_name, second.identity.product_name);
  EXPECT_EQ(first.build.development_url, second.build.development_url);
  EXPECT_EQ(first.windows[0].title, second.windows[0].title);
  EXPECT_EQ(first.windows[0].data_directory, second.windows[0].data_directory);
  EXPECT_EQ(first.package_info.version, second.package_info.version);
}

using ConstantParsingDeathTest = testing::Test;

// EXPECT_EXIT runs the call in a child process that must exit with code 101 and write text
// matching the pattern to stderr; the bracket is escaped because an unescaped [ would open a
// character class.
TEST_F(ConstantParsingDeathTest, AnAddressThatDoesNotParseIsFatal) {
  EXPECT_EXIT(config::parsed_constant_url("http://[broken"), testing::ExitedWithCode(101),
              "http://\\[broken");
}

TEST_F(ConstantParsingDeathTest, AStartAddressThatIsNoUrlIsFatal) {
  // A text without a scheme is refused by the start-address parser, which ends the process and
  // names the text in its message.
  EXPECT_EXIT(config::parsed_constant_start_address("index.html"), testing::ExitedWithCode(101),
              "index.html");
}

TEST_F(ConstantParsingDeathTest, AVersionThatDoesNotParseIsFatal) {
  // The leading zero in the minor part makes the text an invalid semantic version, the same rule
  // SemverInvalid checks with 1.02.3.
  EXPECT_EXIT(config::parsed_constant_version("0.06.3"), testing::ExitedWithCode(101), "0.06.3");
}

}  // namespace

/*
 * Fills a framework application context entirely from compile-time constants: identity, the main
 * window, the frontend address, bundle icons, package info, the access authority and the default
 * window icon. The frontend address is parsed twice, once as the development URL and once as the
 * frontend location. The access authority is built from the built-in permission manifests together
 * with an empty grant. Any constant that fails to parse ends the process through the constant
 * parsers.
 */
#include "config/application_context.hpp"

#include <string>

#include "config/constant_parsing.hpp"
#include "config/main_window_settings.hpp"
#include "config/permission_manifests.hpp"
#include "config/window_icon.hpp"

namespace config {

framework::ApplicationContext build_application_context(
    std::unique_ptr<framework::EmbeddedAssets> embedded_assets) {
  framework::ApplicationContext context;

  context.identity.product_name = std::string(PRODUCT_NAME);
  context.identity.version = std::string(VERSION);
  context.identity.identifier = std::string(IDENTIFIER);

  context.windows.push_back(main_window_settings());
  // The rest of the application section and the security settings keep their unset defaults.

  context.build.development_url = parsed_constant_url(FRONTEND_ADDRESS);
  context.build.frontend_location =
      framework::FrontendLocation{parsed_constant_url(FRONTEND_ADDRESS)};

  context.bundle.icons = {"icons/icon.ico", "icons/icon.png"};
  context.bundle.fixed_runtime_path.reset();  // the installed WebView2, no private runtime

  // No plugin has settings in this context.
  context.plugin_settings.clear();
  context.embedded_assets = std::move(embedded_assets);

  // Relies on `product_name` having been set above. Moving that assignment below this line would
  // dereference an empty value.
  context.package_info.name = *context.identity.product_name;
  {
    const std::string version_text(VERSION);
    context.package_info.version = parsed_constant_version(version_text);
  }
  context.package_info.authors = AUTHORS;
  context.package_info.description = DESCRIPTION;
  context.package_info.package_name = PACKAGE_NAME;

  framework::PermissionManifests manifests = built_in_permission_manifests();
  framework::PermissionGrant grant = empty_permission_grant();
  context.access_authority =
      framework::new_access_authority(std::move(manifests), std::move(grant));

  context.application_icon.reset();
  // A square image, WINDOW_ICON_SIZE pixels on each side, built from the embedded pixel data.
  context.default_window_icon =
      framework::Image{window_icon_pixels(), WINDOW_ICON_SIZE, WINDOW_ICON_SIZE};
  return context;
}

}  // namespace config

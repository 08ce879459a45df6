/*
 * Chooses the WebKit context and data manager for a window: ephemeral for incognito, a per-folder
 * manager when a data directory is set, and otherwise the shared default context. In every case,
 * whenever a proxy is configured, loopback addresses are added to the bypass list.
 */
#include "framework/gtk/web_view_data.hpp"

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace framework::gtk {

namespace {

std::optional<std::string> first_variable(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = g_getenv(name);
    // An empty variable counts as unset, and the lowercase name is checked before the uppercase
    // one.
    if (value != nullptr && *value != '\0') return std::string(value);
  }
  return std::nullopt;
}

std::vector<std::string> hosts_without_proxy() {
  // The loopback entries always come first; hosts from no_proxy are appended after them with
  // surrounding whitespace stripped, and empty items are skipped.
  std::vector<std::string> hosts{"localhost", "127.0.0.0/8", "::1"};
  auto listed = first_variable({"no_proxy", "NO_PROXY"});
  if (!listed) return hosts;
  gchar** parts = g_strsplit(listed->c_str(), ",", -1);
  for (gchar** part = parts; *part != nullptr; ++part) {
    std::string host = g_strstrip(*part);
    if (!host.empty()) hosts.push_back(host);
  }
  g_strfreev(parts);
  return hosts;
}

// Left to itself WebKit sends loopback requests to an environment's proxy too, and the local
// server's pages never load. Loopback addresses always go direct, as in the target's web view.
void keep_loopback_direct(WebKitWebsiteDataManager* manager, const WindowSettings& settings) {
  // An explicit proxy URL takes the place of all_proxy and also suppresses the per-scheme
  // variables further down.
  std::optional<std::string> all = settings.proxy_url ? std::optional(settings.proxy_url->href)
                                                      : first_variable({"all_proxy", "ALL_PROXY"});
  auto http = first_variable({"http_proxy", "HTTP_PROXY"});
  auto https = first_variable({"https_proxy", "HTTPS_PROXY"});
  // With no proxy anywhere, WebKit keeps its default proxy mode.
  if (!all && !http && !https) return;

  auto hosts = hosts_without_proxy();
  std::vector<const gchar*> ignored;
  for (const auto& host : hosts) ignored.push_back(host.c_str());
  // WebKit reads the ignore list as a NULL-terminated array; the pointers stay valid because hosts
  // outlives the call.
  ignored.push_back(nullptr);
  WebKitNetworkProxySettings* proxy =
      webkit_network_proxy_settings_new(all ? all->c_str() : nullptr, ignored.data());
  if (!settings.proxy_url) {
    if (http) webkit_network_proxy_settings_add_proxy_for_scheme(proxy, "http", http->c_str());
    if (https) webkit_network_proxy_settings_add_proxy_for_scheme(proxy, "https", https->c_str());
  }
  webkit_website_data_manager_set_network_proxy_settings(manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
                                                         proxy);
  webkit_network_proxy_settings_free(proxy);
}

WebKitWebContext* default_context(const WindowSettings& settings) {
  // The default context is set up only once per process, so only the settings of the first window
  // that uses it decide its proxy configuration.
  static bool configured = false;
  WebKitWebContext* context = webkit_web_context_get_default();
  if (!configured) {
    keep_loopback_direct(webkit_web_context_get_website_data_manager(context), settings);
    configured = true;
  }
  // An extra reference is returned, so the caller releases it just like the newly created context
  // in web_context_for.
  return WEBKIT_WEB_CONTEXT(g_object_ref(context));
}

}  // namespace

WebKitWebContext* web_context_for(const WindowSettings& settings) {
  WebKitWebsiteDataManager* manager = nullptr;
  if (settings.incognito) {
    manager = webkit_website_data_manager_new_ephemeral();
  } else if (settings.data_directory) {
    const char* folder = settings.data_directory->c_str();
    manager = webkit_website_data_manager_new("base-data-directory", folder, "base-cache-directory",
                                              folder, nullptr);
  } else {
    return default_context(settings);
  }
  keep_loopback_direct(manager, settings);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  return context;
}

}  // namespace framework::gtk

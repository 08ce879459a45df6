// The web view's road to the local server: loopback addresses never go through a proxy that the
// environment names.

#include <gtest/gtest.h>

#include "gtk_test_support.hpp"
#include "tests/support/loopback_peer.hpp"
#include "tests/support/ports.hpp"

namespace framework_tests {
namespace {

// The shell opens its start page by the name "localhost"; the port scan uses the address.
class GtkNetwork : public testing::TestWithParam<const char*> {};

TEST_P(GtkNetwork, ALoopbackPageLoadsDirectlyWhenTheEnvironmentNamesAProxy) {
  // A proxy address where nothing listens: a page sent there never loads.
  const test_support::PrivatePorts dead_port;
  const std::string proxy = "http://127.0.0.1:" + std::to_string(dead_port.first());
  g_setenv("http_proxy", proxy.c_str(), TRUE);
  g_setenv("all_proxy", proxy.c_str(), TRUE);

  // Answers every request with one small page.
  test_support::LoopbackPeer server(
      test_support::answer("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n"
                           "<!doctype html><title>served</title>"));
  framework::WindowSettings main;
  main.label = "main";
  main.visible = false;
  main.url = framework::webview_url_from_text("about:blank");
  main.data_directory = std::string(g_getenv("BELVORIN_TEST_ROOT")) + "/network/webview";
  framework::ApplicationContext context;
  context.windows = {main};

  const std::string address =
      std::string("http://") + GetParam() + ":" + std::to_string(server.port()) + "/";
  std::string title;
  int status = run_gtk_application(std::move(context), [&](framework::Application& app) {
    auto window = *app.find_window_by_label("main");
    auto page = framework::parse_url(address);
    EXPECT_TRUE(framework::navigate_window(window, *page));
    wait_for_result(
        window, "document.title", [](const std::string& r) { return r == "\"served\""; },
        [&, window](std::string result) {
          title = std::move(result);
          EXPECT_TRUE(framework::gtk::close_window(window));
        });
    return platform::Status();
  });
  g_unsetenv("http_proxy");
  g_unsetenv("all_proxy");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(title, "\"served\"") << address << " did not load";
}

INSTANTIATE_TEST_SUITE_P(Hosts, GtkNetwork, testing::Values("127.0.0.1", "localhost"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name) {
                             if (c == '.') c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace framework_tests

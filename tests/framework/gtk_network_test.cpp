// The web view's road to the local server: loopback addresses never go through a proxy that the
// environment names.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "gtk_test_support.hpp"

namespace framework_tests {
namespace {

// A listening socket on 127.0.0.1 with a port the system chose.
int loopback_listener(std::uint16_t& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, 16) != 0) {
    ADD_FAILURE() << "no loopback listener";
    return -1;
  }
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

// Answers every request with one small page until stopped.
class PageServer {
 public:
  PageServer() : fd_(loopback_listener(port_)), thread_([this] { serve(); }) {}
  ~PageServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, 50) <= 0) continue;
      int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      char request[4096];
      (void)recv(client, request, sizeof request, 0);
      const char answer[] =
          "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n"
          "<!doctype html><title>served</title>";
      (void)send(client, answer, sizeof answer - 1, MSG_NOSIGNAL);
      close(client);
    }
  }

  std::uint16_t port_ = 0;
  int fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The shell opens its start page by the name "localhost"; the port scan uses the address.
class GtkNetwork : public testing::TestWithParam<const char*> {};

TEST_P(GtkNetwork, ALoopbackPageLoadsDirectlyWhenTheEnvironmentNamesAProxy) {
  // A proxy address where nothing listens: a page sent there never loads.
  std::uint16_t dead_port = 0;
  close(loopback_listener(dead_port));
  const std::string proxy = "http://127.0.0.1:" + std::to_string(dead_port);
  g_setenv("http_proxy", proxy.c_str(), TRUE);
  g_setenv("all_proxy", proxy.c_str(), TRUE);

  PageServer server;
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

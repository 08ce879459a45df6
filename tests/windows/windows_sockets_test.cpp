#include <gtest/gtest.h>

#include <thread>

#include "platform/env.hpp"
#include "platform/windows/win32.hpp"
#include "tests/windows/loopback_socket.hpp"

namespace {

using namespace std::chrono_literals;

platform::Env& env() {
  return platform::default_env();
}

// A raw Winsock peer on 127.0.0.1.
class Peer {
 public:
  explicit Peer(bool listening) {
    const auto bound = windows_test::bind_loopback_socket();
    socket_ = bound.socket;
    port_ = bound.port;
    if (listening) listen(socket_, 4);
  }
  ~Peer() { closesocket(socket_); }
  std::uint16_t port() const { return port_; }
  SOCKET accept_one() { return accept(socket_, nullptr, nullptr); }

 private:
  SOCKET socket_;
  std::uint16_t port_ = 0;
};

TEST(WindowsLoopback, ConnectSendAndReceiveUntilTheEnd) {
  Peer peer(true);
  std::string request;
  std::thread server([&] {
    const SOCKET client = peer.accept_one();
    char buffer[256];
    const int got = recv(client, buffer, sizeof buffer, 0);
    if (got > 0) request.assign(buffer, static_cast<std::size_t>(got));
    send(client, "HTTP/1.0 200 OK\r\n\r\n{}", 21, 0);
    closesocket(client);
  });
  auto connection = env().connect_with_timeout("127.0.0.1", peer.port(), 250ms);
  ASSERT_TRUE(connection) << connection.error().display();
  ASSERT_TRUE((*connection)->set_receive_timeout(1000ms));
  EXPECT_EQ((*connection)->send("GET / HTTP/1.0\r\n\r\n").value(), 18u);
  std::string answer;
  char buffer[8];
  for (;;) {
    const auto got = (*connection)->receive(buffer);
    ASSERT_TRUE(got) << got.error().display();
    if (*got == 0) break;
    answer.append(buffer, *got);
  }
  server.join();
  EXPECT_EQ(request, "GET / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(answer, "HTTP/1.0 200 OK\r\n\r\n{}");
}

TEST(WindowsLoopback, ASilentPeerEndsTheReceiveWithATimeOut) {
  Peer peer(true);
  auto connection = env().connect_with_timeout("127.0.0.1", peer.port(), 250ms);
  ASSERT_TRUE(connection);
  ASSERT_TRUE((*connection)->set_receive_timeout(100ms));
  char buffer[16];
  const auto got = (*connection)->receive(buffer);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code(), WSAETIMEDOUT);
}

TEST(WindowsLoopback, APortWithoutListenerRefusesTheConnection) {
  Peer bound_only(false);
  const auto connection = env().connect_with_timeout("127.0.0.1", bound_only.port(), 250ms);
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error().kind(), platform::ErrorKind::system);
  // Refused at once, or (on Windows, which retries a refused loopback connect) the time-out.
  EXPECT_TRUE(connection.error().code() == WSAECONNREFUSED ||
              connection.error().code() == WSAETIMEDOUT)
      << connection.error().display();
}

TEST(WindowsLoopback, TestBindFailsOnATakenPortAndSucceedsOnAFreeOne) {
  std::uint16_t port = 0;
  {
    Peer taken(true);
    port = taken.port();
    const auto listener = env().bind_loopback_listener("127.0.0.1", port);
    ASSERT_FALSE(listener);
    EXPECT_EQ(listener.error().code(), WSAEADDRINUSE);
  }
  EXPECT_TRUE(env().bind_loopback_listener("127.0.0.1", port));
}

TEST(WindowsLoopback, TheListenerHoldsThePortUntilItIsDestroyed) {
  const std::uint16_t port = Peer(false).port();  // free again once the peer is gone
  auto listener = env().bind_loopback_listener("127.0.0.1", port);
  ASSERT_TRUE(listener) << listener.error().display();
  EXPECT_FALSE(env().bind_loopback_listener("127.0.0.1", port));
  listener->reset();
  EXPECT_TRUE(env().bind_loopback_listener("127.0.0.1", port));
}

TEST(WindowsLoopback, AnAddressThatIsNoIpv4AddressIsAnError) {
  EXPECT_FALSE(env().connect_with_timeout("localhost", 80, 250ms));
  EXPECT_FALSE(env().bind_loopback_listener("::1", 0));
}

}  // namespace

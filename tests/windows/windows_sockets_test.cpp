/*
 * Exercises the loopback socket calls of platform::Env on Windows against a
 * test_support::LoopbackPeer that either answers or stays silent. The tests connect with a
 * time-out, send, and receive until the peer closes, and they check the error codes for a receive
 * time-out, a port with no listener and an address that is not IPv4. Ports come from
 * test_support::PrivatePorts, and binding tests show that a listener holds its port until it is
 * destroyed.
 */
#include <gtest/gtest.h>

#include "platform/env.hpp"
#include "platform/windows/win32.hpp"
#include "tests/support/loopback_peer.hpp"
#include "tests/support/ports.hpp"

namespace {

using namespace std::chrono_literals;

platform::Env& env() {
  return platform::default_env();
}

// The receive time-out makes a peer that never closes fail the assertion instead of hanging the
// loop.
TEST(WindowsLoopback, ConnectSendAndReceiveUntilTheEnd) {
  test_support::LoopbackPeer peer(test_support::answer("HTTP/1.0 200 OK\r\n\r\n{}"));
  auto connection = env().connect_with_timeout("127.0.0.1", peer.port(), 250ms);
  ASSERT_TRUE(connection) << connection.error().display();
  ASSERT_TRUE((*connection)->set_receive_timeout(1000ms));
  // 18 is the length of the request: 14 characters up to "1.0" plus the two CRLF pairs.
  EXPECT_EQ((*connection)->send("GET / HTTP/1.0\r\n\r\n").value(), 18u);
  std::string answer;
  // The answer is 21 bytes, so this 8-byte buffer needs three reads of 8, 8 and 5 bytes before the
  // read that returns 0.
  char buffer[8];
  for (;;) {
    const auto got = (*connection)->receive(buffer);
    ASSERT_TRUE(got) << got.error().display();
    // A zero-byte receive means the peer closed the connection, which is the only exit from the
    // loop.
    if (*got == 0) break;
    answer.append(buffer, *got);
  }
  EXPECT_EQ(peer.last_request(), "GET / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(answer, "HTTP/1.0 200 OK\r\n\r\n{}");
}

TEST(WindowsLoopback, ASilentPeerEndsTheReceiveWithATimeOut) {
  test_support::LoopbackPeer peer(test_support::stay_silent());
  auto connection = env().connect_with_timeout("127.0.0.1", peer.port(), 250ms);
  ASSERT_TRUE(connection);
  ASSERT_TRUE((*connection)->set_receive_timeout(100ms));
  char buffer[16];
  const auto got = (*connection)->receive(buffer);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code(), WSAETIMEDOUT);
}

TEST(WindowsLoopback, APortWithoutListenerRefusesTheConnection) {
  const test_support::PrivatePorts bound_only;
  const auto connection = env().connect_with_timeout("127.0.0.1", bound_only.first(), 250ms);
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error().kind(), platform::ErrorKind::system);
  // Refused at once, or (on Windows, which retries a refused loopback connect) the time-out.
  EXPECT_TRUE(connection.error().code() == WSAECONNREFUSED ||
              connection.error().code() == WSAETIMEDOUT)
      << connection.error().display();
}

TEST(WindowsLoopback, TestBindFailsOnATakenPortAndSucceedsOnAFreeOne) {
  const test_support::PrivatePorts held;
  const std::uint16_t port = held.first();
  {
    // While this peer listens on the held port, a second bind must fail with "address in use".
    // Leaving the scope destroys the peer and frees the port for the final bind.
    test_support::LoopbackPeer taken(test_support::answer(""), port);
    const auto listener = env().bind_loopback_listener("127.0.0.1", port);
    ASSERT_FALSE(listener);
    EXPECT_EQ(listener.error().code(), WSAEADDRINUSE);
  }
  EXPECT_TRUE(env().bind_loopback_listener("127.0.0.1", port));
}

TEST(WindowsLoopback, TheListenerHoldsThePortUntilItIsDestroyed) {
  const test_support::PrivatePorts held;
  const std::uint16_t port = held.first();
  auto listener = env().bind_loopback_listener("127.0.0.1", port);
  ASSERT_TRUE(listener) << listener.error().display();
  EXPECT_FALSE(env().bind_loopback_listener("127.0.0.1", port));
  // Resetting the held listener destroys it, which releases the port for the third bind.
  listener->reset();
  EXPECT_TRUE(env().bind_loopback_listener("127.0.0.1", port));
}

TEST(WindowsLoopback, AnAddressThatIsNoIpv4AddressIsAnError) {
  // "localhost" is a host name and "::1" is an IPv6 address, and both calls must reject them.
  EXPECT_FALSE(env().connect_with_timeout("localhost", 80, 250ms));
  EXPECT_FALSE(env().bind_loopback_listener("::1", 0));
}

}  // namespace

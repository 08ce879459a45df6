// What the tests rely on when they hold ports: the shell's test bind and a server's listen
// succeed on a held port, a listening server makes the test bind fail, and neither another holder
// nor a bind to port 0 nor an outgoing connection ever gets a held port.

#ifdef _WIN32
#include "platform/windows/win32.hpp"
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/env.hpp"
#include "tests/support/ports.hpp"

namespace test_support {
namespace {

#ifdef _WIN32
using Native = SOCKET;
constexpr int ADDRESS_IN_USE = WSAEADDRINUSE;
constexpr int REFUSED = WSAECONNREFUSED;
// A server binds without options: SO_REUSEADDR means taking a port over here.
constexpr bool SERVER_REUSES_ADDRESS = false;
int last_error() {
  return WSAGetLastError();
}
Native new_socket() {
  return WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
}
void close_native(Native socket) {
  closesocket(socket);
}
Native accept_native(Native listener) {
  return accept(listener, nullptr, nullptr);
}
// How many sockets one test may hold at once.
std::size_t socket_budget() {
  return 4000;
}
#else
using Native = int;
constexpr int ADDRESS_IN_USE = EADDRINUSE;
constexpr int REFUSED = ECONNREFUSED;
constexpr bool SERVER_REUSES_ADDRESS = true;  // as the shell's test bind and Python's servers
int last_error() {
  return errno;
}
Native new_socket() {
  return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}
void close_native(Native socket) {
  ::close(socket);
}
Native accept_native(Native listener) {
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}
std::size_t socket_budget() {
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  return std::min<rlim_t>(files.rlim_cur, 12000) - 200;
}
#endif

enum class Address { loopback, any };

class Socket {
 public:
  Socket() : socket_(new_socket()) {}
  explicit Socket(Native accepted) : socket_(accepted) {}
  ~Socket() { close_native(socket_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  Native native() const { return socket_; }

  // 0 on success, else the system's error.
  int bind_to(std::uint16_t port, bool reuse_address, Address address = Address::loopback) {
    const int on = 1;
    if (reuse_address) {
      setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
    }
    const sockaddr_in bound = address_of(port, address);
    return bind(socket_, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) == 0
               ? 0
               : last_error();
  }
  int connect_to(std::uint16_t port) {
    const sockaddr_in peer = address_of(port, Address::loopback);
    return connect(socket_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0
               ? 0
               : last_error();
  }
  std::uint16_t port() const {
    sockaddr_in bound{};
#ifdef _WIN32
    int length = sizeof bound;
#else
    socklen_t length = sizeof bound;
#endif
    getsockname(socket_, reinterpret_cast<sockaddr*>(&bound), &length);
    return ntohs(bound.sin_port);
  }

 private:
  static sockaddr_in address_of(std::uint16_t port, Address address) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(port);
    result.sin_addr.s_addr = htonl(address == Address::any ? INADDR_ANY : INADDR_LOOPBACK);
    return result;
  }
  Native socket_;
};

bool shell_test_bind(std::uint16_t port) {
  return platform::default_env().bind_loopback_listener("127.0.0.1", port).has_value();
}

TEST(PrivatePorts, AreAContiguousRangeWhereTheShellsTestBindSucceeds) {
  const PrivatePorts ports(20);
  ASSERT_EQ(ports.size(), 20u);
  EXPECT_EQ(ports.last() - ports.first(), 19);
  EXPECT_EQ(ports.range().first, ports.first());
  EXPECT_EQ(ports.range().last, ports.last());
  for (std::size_t index = 0; index < ports.size(); ++index) {
    EXPECT_TRUE(shell_test_bind(ports[index])) << "port " << ports[index];
  }
}

TEST(PrivatePorts, AServerListensOnAHeldPortAndThenTheShellsTestBindFails) {
  const PrivatePorts ports(1);
  Socket server;
  ASSERT_EQ(server.bind_to(ports.first(), SERVER_REUSES_ADDRESS), 0);
  ASSERT_EQ(listen(server.native(), 8), 0);
  EXPECT_FALSE(shell_test_bind(ports.first())) << "a port with a listening server counts as free";
  Socket client;
  EXPECT_EQ(client.connect_to(ports.first()), 0) << "the connection did not reach the server";
}

TEST(PrivatePorts, NoConnectionIsAcceptedOnAHeldPortWithoutAServer) {
  const PrivatePorts ports(1);
  Socket client;
  EXPECT_EQ(client.connect_to(ports.first()), REFUSED);
}

TEST(PrivatePorts, AnotherHolderGetsNoneOfTheHeldPorts) {
  const PrivatePorts ports(5);
  for (std::size_t index = 0; index < ports.size(); ++index) {
    EXPECT_FALSE(PrivatePorts::try_hold(ports[index], 1)) << "port " << ports[index];
    // What any program binds when it wants the port for itself.
    Socket plain;
#ifdef _WIN32
    EXPECT_EQ(plain.bind_to(ports[index], false, Address::any), ADDRESS_IN_USE);
#else
    EXPECT_EQ(plain.bind_to(ports[index], false), ADDRESS_IN_USE);
#endif
  }
}

// Many sockets at once, so that the system has to hand out a good part of its ephemeral range
// (about 28,000 ports on Linux): were the held ports not respected, some of the 100 would be
// among them.
TEST(PrivatePorts, NeitherABindToPortZeroNorAnOutgoingConnectionGetsAHeldPort) {
  const std::size_t budget = socket_budget();
  const PrivatePorts held(100);
  const auto is_held = [&](std::uint16_t port) {
    return port >= held.first() && port <= held.last();
  };
  std::vector<std::unique_ptr<Socket>> sockets;
  for (std::size_t index = 0; index < budget / 2; ++index) {
    sockets.push_back(std::make_unique<Socket>());
    ASSERT_EQ(sockets.back()->bind_to(0, index % 2 == 0), 0);
    ASSERT_FALSE(is_held(sockets.back()->port()))
        << "bind to port 0 got " << sockets.back()->port();
  }
  Socket listener;
  ASSERT_EQ(listener.bind_to(0, false), 0);
  ASSERT_EQ(listen(listener.native(), 64), 0);
  for (std::size_t index = 0; index < budget / 4; ++index) {
    sockets.push_back(std::make_unique<Socket>());
    ASSERT_EQ(sockets.back()->connect_to(listener.port()), 0);
    ASSERT_FALSE(is_held(sockets.back()->port())) << "a connection got " << sockets.back()->port();
    sockets.push_back(std::make_unique<Socket>(accept_native(listener.native())));
  }
}

}  // namespace
}  // namespace test_support

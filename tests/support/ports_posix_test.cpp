// What the tests rely on when they hold ports: the shell's test bind and a server's listen
// succeed on a held port, a listening server makes the test bind fail, and neither another holder
// nor a bind to port 0 ever gets a held port.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "platform/env.hpp"
#include "tests/support/ports.hpp"

namespace test_support {
namespace {

// Owns one IPv4 TCP socket for the tests' binds and connects; the destructor closes it, so each
// socket is released when it goes out of scope.
class Socket {
 public:
  Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() { ::close(fd_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

  // 0 on success, else errno.
  int bind_to(std::uint16_t port, bool reuse_address) {
    const int on = 1;
    // SO_REUSEADDR must be set before bind, since it decides at bind time whether the port may be
    // shared.
    if (reuse_address) ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = loopback(port);
    // errno is returned directly, so tests compare it with codes such as EADDRINUSE.
    return ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0
                                                                                         : errno;
  }
  int connect_to(std::uint16_t port) {
    const sockaddr_in address = loopback(port);
    return ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0
                                                                                            : errno;
  }
  // Reads back the port the system chose, whether on a bind to 0 or on the implicit bind of a
  // connect.
  std::uint16_t port() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
  }

 private:
  static sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
  }
  int fd_;
};

// Goes through the platform environment's own bind, so the tests check the same test bind the
// shell makes.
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
  // The server binds with SO_REUSEADDR beside the holder's socket and listens; after that the
  // shell's test bind must fail and a client must still get through.
  ASSERT_EQ(server.bind_to(ports.first(), true), 0);
  ASSERT_EQ(::listen(server.fd(), 8), 0);
  EXPECT_FALSE(shell_test_bind(ports.first())) << "a port with a listening server counts as free";
  Socket client;
  EXPECT_EQ(client.connect_to(ports.first()), 0) << "the connection did not reach the server";
}

TEST(PrivatePorts, NoConnectionIsAcceptedOnAHeldPortWithoutAServer) {
  const PrivatePorts ports(1);
  Socket client;
  // The holder's socket is bound but never listens, so a connect to its port is refused.
  EXPECT_EQ(client.connect_to(ports.first()), ECONNREFUSED);
}

TEST(PrivatePorts, AnotherHolderGetsNoneOfTheHeldPorts) {
  const PrivatePorts ports(5);
  for (std::size_t index = 0; index < ports.size(); ++index) {
    // Both an exclusive holder and a plain bind without SO_REUSEADDR must be turned away from each
    // held port.
    EXPECT_FALSE(PrivatePorts::try_hold(ports[index], 1)) << "port " << ports[index];
    Socket plain;
    EXPECT_EQ(plain.bind_to(ports[index], false), EADDRINUSE) << "port " << ports[index];
  }
}

// Many sockets at once, so that the system has to hand out a good part of its ephemeral range
// (about 28,000 ports): were the held ports not respected, some of the 100 would be among them.
TEST(PrivatePorts, NeitherABindToPortZeroNorAnOutgoingConnectionGetsAHeldPort) {
  rlimit files{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  // Up to 12,000 sockets minus 200 left for other descriptors; with a limit of 1024 the budget is
  // 824.
  const std::size_t budget = std::min<rlim_t>(files.rlim_cur, 12000) - 200;
  const PrivatePorts held(100);
  const auto is_held = [&](std::uint16_t port) {
    return port >= held.first() && port <= held.last();
  };
  std::vector<std::unique_ptr<Socket>> sockets;
  // Half the budget goes to binds to port 0, alternating with and without SO_REUSEADDR.
  for (std::size_t index = 0; index < budget / 2; ++index) {
    sockets.push_back(std::make_unique<Socket>());
    ASSERT_EQ(sockets.back()->bind_to(0, index % 2 == 0), 0);
    ASSERT_FALSE(is_held(sockets.back()->port()))
        << "bind to port 0 got " << sockets.back()->port();
  }
  Socket listener;
  ASSERT_EQ(listener.bind_to(0, true), 0);
  ASSERT_EQ(::listen(listener.fd(), 64), 0);
  std::vector<int> accepted;
  // A quarter goes to connections, each using two descriptors (client and accepted end), so
  // budget/2 + 2 × budget/4 uses the whole budget.
  for (std::size_t index = 0; index < budget / 4; ++index) {
    sockets.push_back(std::make_unique<Socket>());
    ASSERT_EQ(sockets.back()->connect_to(listener.port()), 0);
    ASSERT_FALSE(is_held(sockets.back()->port())) << "a connection got " << sockets.back()->port();
    accepted.push_back(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
  }
  // Accepted ends are raw descriptors and are closed by hand; the Socket objects close themselves.
  for (const int connection : accepted) ::close(connection);
}

}  // namespace
}  // namespace test_support

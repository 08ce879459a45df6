#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "platform/env.hpp"

namespace {

using namespace std::chrono_literals;

// A raw loopback peer that the test drives by hand.
class Peer {
 public:
  // Binding to port 0 lets the kernel choose a free port, which getsockname then reads back into
  // port_. The backlog argument sets how many connections can queue before accept, which the
  // time-out test lowers to 0.
  explicit Peer(int backlog = 16) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = loopback(0);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, backlog);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  // Closes every accepted descriptor, and the listener unless close_listener already closed it.
  ~Peer() {
    for (int fd : accepted_) ::close(fd);
    if (fd_ >= 0) ::close(fd_);
  }
  // Copies are deleted because two copies would close the same descriptors twice.
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  static sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
  }
  std::uint16_t port() const { return port_; }
  // Blocks until a connection is queued. The descriptor is recorded so the destructor closes it.
  int accept() {
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    accepted_.push_back(fd);
    return fd;
  }
  // Setting fd_ to -1 keeps the destructor from closing it again. Afterwards nothing listens on
  // the port, which the refused-connection test relies on.
  void close_listener() {
    ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> accepted_;
};

class PosixSockets : public testing::Test {
 protected:
  platform::Env& env = platform::default_env();
};

TEST_F(PosixSockets, ConnectedPeersExchangeBytesAndSeeTheEndOfStream) {
  Peer peer;
  // The connect completes against the listener's queue, so accept can be called after it returns.
  auto connection = env.connect_with_timeout("127.0.0.1", peer.port(), 250ms);
  ASSERT_TRUE(connection) << connection.error().display();
  const int accepted = peer.accept();
  const std::string request = "GET /api/research/instance HTTP/1.0\r\nHost: localhost\r\n\r\n";
  EXPECT_EQ((*connection)->send(request).value(), request.size());
  std::string arrived(request.size(), '\0');
  // MSG_WAITALL waits until the whole request has arrived, so a delivery split in pieces does not
  // fail the comparison.
  ASSERT_EQ(::recv(accepted, arrived.data(), arrived.size(), MSG_WAITALL),
            static_cast<ssize_t>(request.size()));
  EXPECT_EQ(arrived, request);
  ASSERT_EQ(::send(accepted, "{}", 2, 0), 2);
  ::shutdown(accepted, SHUT_WR);
  // After the peer shuts down its writing side, receive must return 0 to mark the end of stream.
  // The one-second time-out keeps a missing end from hanging the test.
  ASSERT_TRUE((*connection)->set_receive_timeout(1000ms));
  std::string answer;
  char buffer[16];
  // Reads in 16-byte pieces until receive gives 0, appending only the bytes each call reports.
  for (;;) {
    auto count = (*connection)->receive(buffer);
    ASSERT_TRUE(count);
    if (*count == 0) break;
    answer.append(buffer, *count);
  }
  EXPECT_EQ(answer, "{}");
}

TEST_F(PosixSockets, ConnectToAClosedPortIsRefused) {
  Peer peer;
  const auto port = peer.port();
  // With the listener closed, nothing listens on the port, so the loopback connect is refused at
  // once instead of waiting 250 ms.
  peer.close_listener();
  auto connection = env.connect_with_timeout("127.0.0.1", port, 250ms);
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error().code(), ECONNREFUSED);
}

TEST_F(PosixSockets, ConnectTimesOutWhenNobodyAnswers) {
  // A listener whose queue is full and never accepts drops further connection attempts.
  Peer peer(0);
  std::vector<std::unique_ptr<platform::Connection>> queued;  // kept open to hold the queue
  std::optional<platform::Error> failure;
  // Connections that still fit in the queue succeed and are kept open. Attempts continue, at most
  // 16, until one is left unanswered and fails after 100 ms.
  for (int attempt = 0; attempt < 16 && !failure; ++attempt) {
    auto connection = env.connect_with_timeout("127.0.0.1", peer.port(), 100ms);
    if (connection) {
      queued.push_back(std::move(*connection));
    } else {
      failure = connection.error();
    }
  }
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->code(), ETIMEDOUT);
}

TEST_F(PosixSockets, ReceiveTimeOutIsAnError) {
  Peer peer;
  auto connection = env.connect_with_timeout("127.0.0.1", peer.port(), 250ms);
  ASSERT_TRUE(connection);
  peer.accept();
  // The accepted side never sends, so receive waits 50 ms and must fail with EAGAIN rather than
  // return 0 as at the end of a stream.
  ASSERT_TRUE((*connection)->set_receive_timeout(50ms));
  char buffer[16];
  auto received = (*connection)->receive(buffer);
  ASSERT_FALSE(received);
  EXPECT_EQ(received.error().code(), EAGAIN);
  // A zero receive time-out is refused as an error.
  EXPECT_FALSE((*connection)->set_receive_timeout(0ms));
}

// SIGPIPE is first set to its default action, which ends the process, so the test passes only if
// send reports the broken connection as an error instead of raising the signal.
TEST_F(PosixSockets, SendingToAResetPeerIsAnErrorNotASignal) {
  ::signal(SIGPIPE, SIG_DFL);
  Peer peer;
  auto connection = env.connect_with_timeout("127.0.0.1", peer.port(), 250ms);
  ASSERT_TRUE(connection);
  const int accepted = peer.accept();
  // A linger time of zero makes the accepted socket end with a reset when closed. Together with
  // the shutdown in both directions, the connection's later sends meet a peer that takes no more
  // data.
  const linger abort_at_close{1, 0};
  ::setsockopt(accepted, SOL_SOCKET, SO_LINGER, &abort_at_close, sizeof abort_at_close);
  ::shutdown(accepted, SHUT_RDWR);
  bool failed = false;
  const std::string block(65536, 'x');
  // Blocks of 64 KiB are sent, up to 1000 of them, until one fails. The first sends may still
  // succeed while the socket buffers absorb them.
  for (int i = 0; i < 1000 && !failed; ++i) failed = !(*connection)->send(block);
  EXPECT_TRUE(failed);
}

TEST_F(PosixSockets, BadAddressesAreErrors) {
  EXPECT_FALSE(env.connect_with_timeout("localhost", 80, 250ms));
  EXPECT_FALSE(env.bind_loopback_listener("127.0.0.256", 0));
  EXPECT_FALSE(env.connect_with_timeout("127.0.0.1", 1, 0ms));
}

TEST_F(PosixSockets, TestBindFailsOnAPortInUse) {
  Peer peer;
  // The Peer already listens on this port, so a second bind must fail with EADDRINUSE.
  auto listener = env.bind_loopback_listener("127.0.0.1", peer.port());
  ASSERT_FALSE(listener);
  EXPECT_EQ(listener.error().code(), EADDRINUSE);
}

TEST_F(PosixSockets, TestBindSucceedsOnAPortLeftOnlyWithTimeWaitConnections) {
  std::uint16_t port = 0;
  {
    // The inner scope destroys the Peer, so its listener and accepted socket are closed before the
    // binds below.
    Peer peer;
    port = peer.port();
    auto connection = env.connect_with_timeout("127.0.0.1", port, 250ms);
    ASSERT_TRUE(connection);
    // The server side closes first and so keeps its port in TIME_WAIT.
    ::close(peer.accept());
    char byte;
    // Receiving the end of stream shows the server side closed first, leaving its end of the
    // connection in TIME_WAIT.
    EXPECT_EQ((*connection)->receive({&byte, 1}).value(), 0u);
  }
  // Without address reuse the port still counts as taken.
  const int plain = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Peer::loopback(port);
  // A socket without address reuse cannot bind while the TIME_WAIT entry remains.
  EXPECT_NE(::bind(plain, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(plain);
  // The bind succeeds here although the plain one failed, which shows bind_loopback_listener binds
  // with address reuse.
  auto listener = env.bind_loopback_listener("127.0.0.1", port);
  EXPECT_TRUE(listener) << listener.error().display();
  // Resetting the pointer closes the listener, so the next bind on the same port succeeds only if
  // the socket was really closed.
  listener->reset();
  EXPECT_TRUE(env.bind_loopback_listener("127.0.0.1", port)) << "the listener was not closed";
}

}  // namespace

/*
 * Implements PosixEnv's IPv4 TCP client and listener. connect_with_timeout starts a non-blocking
 * connect and waits for writability through wait_until_ready. It then reads the outcome from
 * SO_ERROR and switches the socket back to blocking before wrapping it in a PosixConnection. The
 * connection's send and receive retry on EINTR, and receive_within polls first so its wait is
 * bounded by both its own limit and any receive timeout set earlier. bind_loopback_listener binds,
 * listens and hands the socket to a PosixListener.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "platform/posix/file_descriptor.hpp"
#include "platform/posix/posix_env.hpp"

namespace platform::posix {

namespace {

// Waits until the descriptor is ready for `events`, for at most `timeout`: true when it is,
// false when the time passes first.
Result<bool> wait_until_ready(int fd, short events, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  // Far beyond any wait here, and safe from overflow in the deadline.
  timeout = std::min<std::chrono::milliseconds>(timeout, std::chrono::hours(24));
  // The deadline is fixed once, so EINTR retries and repeated slices never stretch the total wait.
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Rounding up means 0.4 ms left becomes a 1 ms poll rather than an early false.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= std::chrono::milliseconds(0)) return false;
    pollfd waiting{fd, events, 0};
    // Each poll waits at most 60 s, which also keeps poll's int argument in range. Example: 90 s
    // left gives a 60 s poll, then a 30 s one.
    const auto wait = std::min<std::chrono::milliseconds::rep>(left.count(), 60'000);
    const int ready = ::poll(&waiting, 1, static_cast<int>(wait));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return fail(last_error());
    // poll also reports POLLERR and POLLHUP unasked, so true means something is pending, not
    // surely data or a finished connect. A zero result loops back to check the deadline.
    if (ready > 0) return true;
  }
}

// Owns the connected socket. receive_timeout_ remembers the value last applied through SO_RCVTIMEO
// so receive_within can respect it.
class PosixConnection final : public Connection {
 public:
  explicit PosixConnection(FileDescriptor socket) : socket_(std::move(socket)) {}

  Status set_receive_timeout(std::chrono::milliseconds timeout) override {
    // Zero would mean no limit at all.
    if (timeout <= std::chrono::milliseconds(0)) return fail(Error::system(EINVAL));
    timeval limit{};
    // Example: 2500 ms gives tv_sec 2 and tv_usec 500000.
    limit.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    if (::setsockopt(socket_.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
      return fail(last_error());
    }
    // Stored only after setsockopt succeeded, so receive_within never relies on a limit the socket
    // lacks.
    receive_timeout_ = timeout;
    return {};
  }

  Result<std::size_t> send(std::string_view data) override {
    for (;;) {
      // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a signal. Fewer bytes than
      // data.size() may be sent, and the count tells the caller how many.
      const ssize_t sent = ::send(socket_.get(), data.data(), data.size(), MSG_NOSIGNAL);
      if (sent >= 0) return static_cast<std::size_t>(sent);
      if (errno != EINTR) return fail(last_error());
    }
  }

  Result<std::size_t> receive(std::span<char> buffer) override {
    for (;;) {
      const ssize_t received = ::recv(socket_.get(), buffer.data(), buffer.size(), 0);
      // Zero means the peer closed, or the buffer was empty. Once a receive timeout is set, an
      // expired wait comes back as an error from recv.
      if (received >= 0) return static_cast<std::size_t>(received);
      if (errno != EINTR) return fail(last_error());
    }
  }

  Result<std::size_t> receive_within(std::span<char> buffer,
                                     std::chrono::milliseconds limit) override {
    // The socket's own time-out would only act once data is awaited in recv: the wait happens
    // here instead, for the shorter of the two.
    const auto wait = receive_timeout_ ? std::min(limit, *receive_timeout_) : limit;
    auto ready = wait_until_ready(socket_.get(), POLLIN, wait);
    if (!ready) return fail(ready.error());
    // A timeout is an ETIMEDOUT error, not a zero count, which callers would read as a closed
    // connection.
    if (!*ready) return fail(Error::system(ETIMEDOUT));
    return receive(buffer);
  }

 private:
  FileDescriptor socket_;
  std::optional<std::chrono::milliseconds> receive_timeout_;  // once set on the socket
};

// Only holds the bound, listening socket for its own lifetime.
class PosixListener final : public Listener {
 public:
  explicit PosixListener(FileDescriptor socket) : socket_(std::move(socket)) {}

 private:
  FileDescriptor socket_;
};

// inet_pton takes only four-part dotted decimal, so host names and IPv6 give EINVAL. The port is
// stored in network byte order.
Result<sockaddr_in> ipv4_address_of(std::string_view address, std::uint16_t port) {
  sockaddr_in socket_address{};
  socket_address.sin_family = AF_INET;
  socket_address.sin_port = htons(port);
  if (::inet_pton(AF_INET, std::string(address).c_str(), &socket_address.sin_addr) != 1) {
    return fail(Error::system("invalid IPv4 address", EINVAL));
  }
  return socket_address;
}

Result<FileDescriptor> new_socket(int extra_flags) {
  // SOCK_CLOEXEC keeps later child programs from inheriting the socket. extra_flags lets the
  // connect path add SOCK_NONBLOCK.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | extra_flags, 0);
  if (fd < 0) return fail(last_error());
  return FileDescriptor(fd);
}

// Waits until the connection started on a non-blocking socket is made or refused.
Status wait_for_connection(int fd, std::chrono::milliseconds timeout) {
  auto ready = wait_until_ready(fd, POLLOUT, timeout);
  if (!ready) return fail(ready.error());
  if (!*ready) return fail(Error::system(ETIMEDOUT));
  int error = 0;
  socklen_t length = sizeof error;
  // Writability only says the attempt finished. SO_ERROR holds its result, such as a refusal.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return fail(last_error());
  if (error != 0) return fail(Error::system(error));
  return {};
}

}  // namespace

Result<std::unique_ptr<Connection>> PosixEnv::connect_with_timeout(
    std::string_view ipv4_address, std::uint16_t port, std::chrono::milliseconds timeout) {
  if (timeout <= std::chrono::milliseconds(0)) return fail(Error::system(EINVAL));
  auto address = ipv4_address_of(ipv4_address, port);
  if (!address) return fail(address.error());
  auto socket = new_socket(SOCK_NONBLOCK);
  if (!socket) return fail(socket.error());
  const auto* raw_address = reinterpret_cast<const sockaddr*>(&*address);
  if (::connect(socket->get(), raw_address, sizeof *address) != 0) {
    // A connect that succeeds at once skips the wait entirely.
    if (errno != EINPROGRESS) return fail(last_error());
    if (auto connected = wait_for_connection(socket->get(), timeout); !connected) {
      return fail(connected.error());
    }
  }
  // Back to blocking: receives then wait as long as their own time-out says.
  const int flags = ::fcntl(socket->get(), F_GETFL);
  // Restoring blocking mode makes plain receive block, up to any SO_RCVTIMEO set later.
  if (flags < 0 || ::fcntl(socket->get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return fail(last_error());
  }
  return std::make_unique<PosixConnection>(std::move(*socket));
}

Result<std::unique_ptr<Listener>> PosixEnv::bind_loopback_listener(std::string_view ipv4_address,
                                                                   std::uint16_t port) {
  auto address = ipv4_address_of(ipv4_address, port);
  if (!address) return fail(address.error());
  auto socket = new_socket(0);
  if (!socket) return fail(socket.error());
  // A port whose only connections are in TIME_WAIT counts as free.
  const int on = 1;
  if (::setsockopt(socket->get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    return fail(last_error());
  }
  const auto* raw_address = reinterpret_cast<const sockaddr*>(&*address);
  if (::bind(socket->get(), raw_address, sizeof *address) != 0) return fail(last_error());
  if (::listen(socket->get(), 128) != 0) return fail(last_error());
  return std::make_unique<PosixListener>(std::move(*socket));
}

}  // namespace platform::posix

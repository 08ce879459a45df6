
/*
 * Opens IPv4 TCP connections with a connect time-out and binds listening sockets, each Winsock
 * handle held by a move-only owner that closes it. Winsock is started on first use. A connect
 * parses the address, makes a socket, switches it to non-blocking, waits with select until the
 * connect finishes or the limit passes, then restores blocking mode before handing the socket to a
 * connection. A connection remembers its receive time-out so that a bounded receive can wait with
 * select for the shorter limit.
 */
#include <algorithm>
#include <climits>
#include <optional>

#include "platform/windows/windows_env.hpp"

namespace platform::windows {

namespace {

Error socket_error() {
  // Reads the thread's last Winsock error, so it must run right after the failing call.
  return Error::system(WSAGetLastError());
}

// Winsock is started once for the process and never cleaned up (sockets may outlive main).
Status start_winsock() {
  // Initialised once, even across threads; a failure code is kept and returned on every later
  // call.
  static const int started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0) return fail(Error::system(started));
  return {};
}

class Socket {
 public:
  explicit Socket(SOCKET socket) : socket_(socket) {}
  // The moved-from owner holds INVALID_SOCKET, so only the new owner closes the socket.
  Socket(Socket&& other) noexcept : socket_(std::exchange(other.socket_, INVALID_SOCKET)) {}
  Socket& operator=(Socket&&) = delete;
  ~Socket() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
  }
  SOCKET get() const { return socket_; }

 private:
  SOCKET socket_;
};

Result<Socket> new_tcp_socket() {
  if (auto started = start_winsock(); !started) return fail(started.error());
  // Overlapped, as socket() makes it (Wine honours SO_RCVTIMEO only then), and never inherited
  // by a child: the research server must not keep the probe's socket.
  Socket socket(WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                           WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
  // The failed owner holds INVALID_SOCKET and closes nothing.
  if (socket.get() == INVALID_SOCKET) return fail(socket_error());
  return socket;
}

Result<sockaddr_in> ipv4_address(std::string_view text, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  // A string_view need not end in NUL; the copy does.
  const std::string copy(text);
  // InetPtonA returns 1 only for a valid dotted IPv4 address; 0 and -1 both become WSAEINVAL.
  if (InetPtonA(AF_INET, copy.c_str(), &address.sin_addr) != 1) {
    return fail(Error::system(WSAEINVAL));
  }
  return address;
}

Status set_blocking(SOCKET socket, bool blocking) {
  // FIONBIO takes a nonzero value to mean non-blocking.
  u_long non_blocking = blocking ? 0 : 1;
  if (ioctlsocket(socket, FIONBIO, &non_blocking) != 0) return fail(socket_error());
  return {};
}

timeval time_value(std::chrono::milliseconds timeout) {
  // Negative limits become zero, which makes select poll; 1500 ms gives 1500000 µs, split into 1 s
  // and 500000 µs.
  const auto microseconds =
      std::chrono::duration_cast<std::chrono::microseconds>(std::max(timeout, {})).count();
  return timeval{static_cast<long>(microseconds / 1000000),
                 static_cast<long>(microseconds % 1000000)};
}

// Waits for a non-blocking connect to finish; WSAETIMEDOUT when the limit passes first.
Status finish_connect(SOCKET socket, std::chrono::milliseconds timeout) {
  fd_set writable;
  fd_set failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(socket, &writable);
  FD_SET(socket, &failed);
  timeval limit = time_value(timeout);
  // Winsock ignores the first argument; a failed non-blocking connect shows up in the exception
  // set.
  const int ready = select(0, nullptr, &writable, &failed, &limit);
  if (ready == SOCKET_ERROR) return fail(socket_error());
  if (ready == 0) return fail(Error::system(WSAETIMEDOUT));
  if (FD_ISSET(socket, &failed)) {
    int error = 0;
    int size = sizeof error;
    getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size);
    // When SO_ERROR reports nothing, the failure is reported as a refused connection.
    return fail(Error::system(error != 0 ? error : WSAECONNREFUSED));
  }
  return {};
}

// Waits until a receive would not block (data, end of stream or an error); WSAETIMEDOUT when
// the limit passes first.
Status wait_readable(SOCKET socket, std::chrono::milliseconds timeout) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(socket, &readable);
  timeval limit = time_value(timeout);
  const int ready = select(0, &readable, nullptr, nullptr, &limit);
  if (ready == SOCKET_ERROR) return fail(socket_error());
  if (ready == 0) return fail(Error::system(WSAETIMEDOUT));
  return {};
}

class WindowsConnection final : public Connection {
 public:
  explicit WindowsConnection(Socket socket) : socket_(std::move(socket)) {}
  Status set_receive_timeout(std::chrono::milliseconds timeout) override {
    // Clamped into DWORD's range: -5 ms becomes 0, an unlimited wait.
    const DWORD milliseconds = static_cast<DWORD>(
        std::clamp<std::int64_t>(timeout.count(), 0, std::numeric_limits<DWORD>::max()));
    if (setsockopt(socket_.get(), SOL_SOCKET, SO_RCVTIMEO,
                   reinterpret_cast<const char*>(&milliseconds), sizeof milliseconds) != 0) {
      return fail(socket_error());
    }
    // Zero means no time-out to Winsock.
    receive_timeout_.reset();
    // receive_timeout_ stays empty for zero, so receive_within then uses its own limit alone.
    if (milliseconds != 0) receive_timeout_ = std::chrono::milliseconds(milliseconds);
    return {};
  }
  Result<std::size_t> send(std::string_view data) override {
    // At most INT_MAX bytes go per call, and fewer may be sent; the count sent is returned.
    const int length = static_cast<int>(std::min<std::size_t>(data.size(), INT_MAX));
    const int sent = ::send(socket_.get(), data.data(), length, 0);
    if (sent == SOCKET_ERROR) return fail(socket_error());
    return static_cast<std::size_t>(sent);
  }
  Result<std::size_t> receive(std::span<char> buffer) override {
    const int length = static_cast<int>(std::min<std::size_t>(buffer.size(), INT_MAX));
    // A zero count means the peer closed the stream.
    const int received = recv(socket_.get(), buffer.data(), length, 0);
    if (received == SOCKET_ERROR) return fail(socket_error());
    return static_cast<std::size_t>(received);
  }
  Result<std::size_t> receive_within(std::span<char> buffer,
                                     std::chrono::milliseconds limit) override {
    // The socket's own time-out only acts once recv waits: the wait happens here instead, for
    // the shorter of the two.
    const auto wait = receive_timeout_ ? std::min(limit, *receive_timeout_) : limit;
    // For example, a limit of 500 ms with a 200 ms socket time-out waits 200 ms.
    if (auto ready = wait_readable(socket_.get(), wait); !ready) return fail(ready.error());
    return receive(buffer);
  }

 private:
  Socket socket_;
  std::optional<std::chrono::milliseconds> receive_timeout_;  // once set on the socket
};

class WindowsListener final : public Listener {
 public:
  explicit WindowsListener(Socket socket) : socket_(std::move(socket)) {}

 private:
  Socket socket_;
};

}  // namespace

Result<std::unique_ptr<Connection>> WindowsEnv::connect_with_timeout(
    std::string_view ipv4_address_text, std::uint16_t port, std::chrono::milliseconds timeout) {
  const auto address = ipv4_address(ipv4_address_text, port);
  if (!address) return fail(address.error());
  auto socket = new_tcp_socket();
  if (!socket) return fail(socket.error());
  if (auto status = set_blocking(socket->get(), false); !status) return fail(status.error());
  // A loopback connect may succeed at once, and then no wait is needed.
  if (connect(socket->get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    // WSAEWOULDBLOCK here only means the connect is still in progress.
    if (WSAGetLastError() != WSAEWOULDBLOCK) return fail(socket_error());
    if (auto status = finish_connect(socket->get(), timeout); !status) {
      return fail(status.error());
    }
  }
  // Back to blocking, so later sends and receives wait as usual.
  if (auto status = set_blocking(socket->get(), true); !status) return fail(status.error());
  return std::make_unique<WindowsConnection>(std::move(*socket));
}

Result<std::unique_ptr<Listener>> WindowsEnv::bind_loopback_listener(
    std::string_view ipv4_address_text, std::uint16_t port) {
  const auto address = ipv4_address(ipv4_address_text, port);
  if (!address) return fail(address.error());
  auto socket = new_tcp_socket();
  if (!socket) return fail(socket.error());
  // listen runs only after bind has succeeded.
  if (bind(socket->get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      listen(socket->get(), SOMAXCONN) != 0) {
    return fail(socket_error());
  }
  return std::make_unique<WindowsListener>(std::move(*socket));
}

}  // namespace platform::windows

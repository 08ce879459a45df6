/*
 * Runs a real TCP listener on the loopback address, on a thread of its own. The constructor binds
 * and listens before the thread starts, so port() is valid at once. serve() accepts one connection
 * at a time, reads the request up to the blank line, stores it under the mutex for last_request(),
 * runs the Behaviour and closes the socket. A self-pipe wakes the poll on shutdown, and current_
 * lets the destructor end a connection that a behaviour is blocked on. ClosedPort keeps a bound
 * but non-listening socket, so connections to its port are refused.
 */
#include "tests/research_server/loopback_peer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace peer {
namespace {

// Builds the message from errno, so nothing may change errno between the failing call and this
// one.
[[noreturn]] void fail_setup(const char* what) {
  throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// Reads the port back after binding; this is how a requested port 0 becomes the port the system
// chose.
std::uint16_t bound_port(int socket) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    fail_setup("getsockname");
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  }
  return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

int bound_socket(std::uint16_t port, Family family, bool reuse_address) {
  const int domain = family == Family::ipv4 ? AF_INET : AF_INET6;
  const int socket_fd = ::socket(domain, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_fd < 0) fail_setup("socket");
  const int on = 1;
  // With reuse on, the peer can bind a port whose earlier connections are still in TIME_WAIT;
  // ClosedPort passes false.
  if (reuse_address) setsockopt(socket_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  int result;
  if (family == Family::ipv4) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    result = bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else {
    // V6ONLY keeps the ipv6_only family from also taking IPv4-mapped connections.
    setsockopt(socket_fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_loopback;
    result = bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  if (result != 0) {
    // close() may overwrite errno, so errno is saved and restored for the message that fail_setup
    // builds.
    const int saved = errno;
    close(socket_fd);
    errno = saved;
    fail_setup("bind");
  }
  return socket_fd;
}

// Waits up to `timeout` for data or a close; true when the other side has closed.
bool closed_within(int socket, int timeout_ms) {
  pollfd entry{socket, POLLIN, 0};
  const int ready = poll(&entry, 1, timeout_ms);
  // A time-out (0) counts as still open; a poll error (-1) counts as closed, so loops waiting on
  // it end.
  if (ready <= 0) return ready < 0;
  char byte[512];
  // Pending data is read and dropped without blocking. Only a zero-length read (an orderly close)
  // or a real error such as a reset counts as closed; EAGAIN and EINTR mean still open.
  const ssize_t got = recv(socket, byte, sizeof byte, MSG_DONTWAIT);
  return got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR);
}

}  // namespace

bool send_all(int socket, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a send to a vanished probe into an error instead of a SIGPIPE that would
    // end the test process.
    const ssize_t sent = ::send(socket, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void wait_for_close(int socket) {
  while (!closed_within(socket, -1)) {
  }
}

Behaviour answer(std::string bytes) {
  return [bytes](int socket) { send_all(socket, bytes); };
}

Behaviour answer_in_pieces(std::string bytes) {
  return [bytes](int socket) {
    const int on = 1;
    // Turning off Nagle's algorithm stops the kernel from joining the one-byte sends, so the
    // reader really receives the answer in pieces.
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    for (char byte : bytes) {
      if (!send_all(socket, std::string_view(&byte, 1))) return;
    }
  };
}

Behaviour answer_and_hold(std::string bytes) {
  return [bytes](int socket) {
    if (send_all(socket, bytes)) wait_for_close(socket);
  };
}

Behaviour stay_silent() {
  return [](int socket) { wait_for_close(socket); };
}

Behaviour drip(std::string bytes, char filler, std::chrono::milliseconds every) {
  return [bytes, filler, every](int socket) {
    if (!send_all(socket, bytes)) return;
    // For example, with every at 100 ms a connected probe gets at most about ten filler bytes a
    // second, until it closes.
    while (!closed_within(socket, static_cast<int>(every.count()))) {
      if (!send_all(socket, std::string_view(&filler, 1))) return;
    }
  };
}

Behaviour flood(std::string bytes, char filler, std::size_t filler_bytes) {
  return [bytes, filler, filler_bytes](int socket) {
    if (!send_all(socket, bytes)) return;
    // Filler goes out in 64 KiB blocks; for example, filler_bytes 150000 is sent as 65536, 65536,
    // then 18928.
    const std::string block(64 * 1024, filler);
    for (std::size_t left = filler_bytes; left > 0;) {
      const std::size_t now = std::min(left, block.size());
      if (!send_all(socket, std::string_view(block).substr(0, now))) return;
      left -= now;
    }
  };
}

Behaviour reset_connection() {
  return [](int socket) {
    const linger abort_on_close{1, 0};
    // Linger on with zero seconds makes the close in serve() send a reset instead of a normal end.
    setsockopt(socket, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  };
}

LoopbackPeer::LoopbackPeer(Behaviour behaviour, std::uint16_t port, Family family)
    : behaviour_(std::move(behaviour)) {
  listener_ = bound_socket(port, family, true);
  if (listen(listener_, 64) != 0) fail_setup("listen");
  port_ = bound_port(listener_);
  if (pipe2(wake_, O_CLOEXEC) != 0) fail_setup("pipe2");
  thread_ = std::thread([this] { serve(); });
}

LoopbackPeer::~LoopbackPeer() {
  // Order matters: mark stopping, wake the poll, then shut down any live connection so that a
  // behaviour blocked in wait_for_close sees a close. The descriptors are closed only after the
  // join, so the thread never uses a closed descriptor.
  stopping_ = true;
  const char byte = 0;
  (void)!write(wake_[1], &byte, 1);
  {
    std::lock_guard lock(mutex_);
    if (current_ >= 0) shutdown(current_, SHUT_RDWR);
  }
  thread_.join();
  close(listener_);
  close(wake_[0]);
  close(wake_[1]);
}

std::string LoopbackPeer::last_request() const {
  std::lock_guard lock(mutex_);
  return last_request_;
}

std::string LoopbackPeer::read_request(int socket) {
  std::string request;
  char buffer[4096];
  // Reading stops at the end of the headers, at 64 KiB, or on a close or error; a body is kept
  // only if it came in the same reads.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    const ssize_t got = recv(socket, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    request.append(buffer, static_cast<std::size_t>(got));
  }
  return request;
}

void LoopbackPeer::serve() {
  for (;;) {
    pollfd entries[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(entries, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (entries[1].revents != 0) return;
    const int socket = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) continue;
    {
      std::lock_guard lock(mutex_);
      // This check is made under the mutex that the destructor takes, so a socket accepted after
      // the shutdown step is closed here instead of being served.
      if (stopping_) {
        close(socket);
        return;
      }
      current_ = socket;
    }
    ++connections_;
    std::string request = read_request(socket);
    {
      std::lock_guard lock(mutex_);
      last_request_ = std::move(request);
    }
    behaviour_(socket);
    std::lock_guard lock(mutex_);
    // current_ is cleared under the lock before the close, so the destructor never shuts down a
    // descriptor number that is free for reuse.
    current_ = -1;
    close(socket);
  }
}

ClosedPort::ClosedPort() {
  // Without SO_REUSEADDR nothing else can bind it meanwhile.
  socket_ = bound_socket(0, Family::ipv4, false);
  port_ = bound_port(socket_);
}

ClosedPort::~ClosedPort() {
  close(socket_);
}

}  // namespace peer

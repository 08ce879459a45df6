/*
 * The peer binds a listener to loopback, reads back its port and starts a thread running serve.
 * That thread polls the listener in SLICE_MS slices, accepts one connection, reads the request and
 * publishes it under mutex_. It then hands a PeerConnection to the behaviour and closes the
 * socket. Every wait loop checks the shared atomic stopping_, so the destructor sets it, shuts
 * down the current socket under the mutex, joins the thread and only then closes the listener. The
 * platform differences in creating, polling, accepting and reporting errors sit in small helpers
 * chosen by _WIN32, so the rest is written once.
 */
#include "tests/support/loopback_peer.hpp"

#ifdef _WIN32
#include "platform/windows/win32.hpp"
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace test_support {
namespace {

// How often a waiting peer looks whether it is being stopped.
constexpr int SLICE_MS = 20;
// The cap is checked before each recv, so a request can pass it by up to one 4096-byte buffer: at
// 65535 bytes one more read can bring it to 69631.
constexpr std::size_t MAX_REQUEST_BYTES = 65536;

#ifdef _WIN32
using Native = SOCKET;
using Length = int;
constexpr int SEND_FLAGS = 0;
constexpr int BOTH_WAYS = SD_BOTH;

Native new_socket(int domain) {
  // The static initialiser runs WSAStartup once, on the first socket, and later calls reuse its
  // result; a failed start makes every later new_socket return INVALID_SOCKET.
  static const int started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0) return INVALID_SOCKET;
  return WSASocketW(domain, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
}
void close_native(Native socket) {
  closesocket(socket);
}
// >0 readable (or closed), 0 nothing within the time, <0 error.
int wait_readable(Native socket, int milliseconds) {
  WSAPOLLFD entry{socket, POLLRDNORM, 0};
  return WSAPoll(&entry, 1, milliseconds);
}
Native accept_native(Native listener) {
  return accept(listener, nullptr, nullptr);
}
bool is_valid(Native socket) {
  return socket != INVALID_SOCKET;
}
std::string last_error_text() {
  return "Winsock error " + std::to_string(WSAGetLastError());
}
#else
using Native = int;
using Length = socklen_t;
// MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE, so
// send can report false rather than end the test process.
constexpr int SEND_FLAGS = MSG_NOSIGNAL;
constexpr int BOTH_WAYS = SHUT_RDWR;

Native new_socket(int domain) {
  return ::socket(domain, SOCK_STREAM | SOCK_CLOEXEC, 0);
}
void close_native(Native socket) {
  ::close(socket);
}
int wait_readable(Native socket, int milliseconds) {
  pollfd entry{socket, POLLIN, 0};
  const int ready = ::poll(&entry, 1, milliseconds);
  // An interrupted poll counts as "nothing yet", so callers loop again instead of treating a
  // signal as an error.
  return ready < 0 && errno == EINTR ? 0 : ready;
}
Native accept_native(Native listener) {
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}
bool is_valid(Native socket) {
  return socket >= 0;
}
std::string last_error_text() {
  return std::strerror(errno);
}
#endif

// SocketHandle is a signed integer wide enough for both a POSIX descriptor and a Winsock SOCKET;
// these casts convert between it and the native type.
Native native(PeerConnection::SocketHandle socket) {
  return static_cast<Native>(socket);
}

PeerConnection::SocketHandle handle(Native socket) {
  return static_cast<PeerConnection::SocketHandle>(socket);
}

[[noreturn]] void fail_setup(const std::string& what) {
  throw std::runtime_error("loopback peer: " + what + ": " + last_error_text());
}

template <class Option>
void set_option(Native socket, int level, int name, const Option& value) {
  ::setsockopt(socket, level, name, reinterpret_cast<const char*>(&value), sizeof value);
}

// Binds to the loopback address of the family at the port and listens; on any failure it throws,
// closing the socket if it was created.
Native listening_socket(std::uint16_t port, Family family) {
  const Native socket = new_socket(family == Family::ipv4 ? AF_INET : AF_INET6);
  if (!is_valid(socket)) fail_setup("socket");
  const int on = 1;
#ifndef _WIN32
  set_option(socket, SOL_SOCKET, SO_REUSEADDR, on);  // on Winsock it would take ports over
#endif
  int bound;
  if (family == Family::ipv4) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound = ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else {
    // IPV6_V6ONLY keeps the ipv6_only listener from also taking IPv4-mapped connections, so it is
    // reachable at ::1 alone.
    set_option(socket, IPPROTO_IPV6, IPV6_V6ONLY, on);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_loopback;
    bound = ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  if (bound != 0 || ::listen(socket, 64) != 0) {
    // The error text is captured before close_native, which may overwrite errno or the Winsock
    // error.
    const std::string error = last_error_text();
    close_native(socket);
    throw std::runtime_error("loopback peer: cannot listen on port " + std::to_string(port) + ": " +
                             error);
  }
  return socket;
}

// With port 0 the system picks the port at bind, so the real one is read back; the returned family
// decides which address structure holds it.
std::uint16_t port_of(Native socket) {
  sockaddr_storage address{};
  Length length = sizeof address;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    fail_setup("getsockname");
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  }
  return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

// Up to and with the first header end, the size bound, the other side's close or the stop.
std::string read_request(Native socket, const std::atomic<bool>& stopping) {
  std::string request;
  char buffer[4096];
  // find searches the whole buffer on each pass, so a header end split across two recv calls is
  // still found.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < MAX_REQUEST_BYTES &&
         !stopping) {
    const int ready = wait_readable(socket, SLICE_MS);
    // A poll error, a closed side or a failed recv ends the read with whatever has arrived, which
    // may be empty.
    if (ready < 0) break;
    if (ready == 0) continue;
    const auto got = ::recv(socket, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    request.append(buffer, static_cast<std::size_t>(got));
  }
  return request;
}

std::string content_type(const std::string& path) {
  if (path.ends_with(".xhtml")) return "application/xhtml+xml";
  return "text/html; charset=utf-8";
}

}  // namespace

bool PeerConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // Each call sends at most 1 << 20 = 1,048,576 bytes so the length fits the int that Winsock
    // takes; a partial send trims the view and loops.
    const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
    const auto sent = ::send(native(socket_), bytes.data(), chunk, SEND_FLAGS);
#ifndef _WIN32
    if (sent < 0 && errno == EINTR) continue;
#endif
    // Zero bytes sent, or an error other than EINTR, is taken to mean the other side is gone.
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool PeerConnection::closed_within(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[512];
  while (!stopping_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The time left is recomputed on each pass, and each wait lasts at most SLICE_MS, so a stop is
    // noticed quickly; a 50 ms limit waits 20, 20, then 10 ms.
    if (left.count() <= 0) return false;
    const int ready = wait_readable(native(socket_), std::min<int>(SLICE_MS, left.count()));
    // A poll error counts as closed, so callers stop instead of spinning on a broken socket.
    if (ready < 0) return true;
    // Readable: data (read and dropped) or the close.
    if (ready > 0 && ::recv(native(socket_), buffer, sizeof buffer, 0) <= 0) return true;
  }
  // Reached only once stopping_ is set; reporting it as closed lets each behaviour return.
  return true;
}

void PeerConnection::wait_for_close() {
  // Repeats hour-long waits, so it returns only once closed_within reports a close or a stop.
  while (!closed_within(std::chrono::hours(1))) {
  }
}

void PeerConnection::send_at_once() {
  // TCP_NODELAY turns off Nagle's algorithm, which would otherwise hold small writes back to merge
  // them.
  set_option(native(socket_), IPPROTO_TCP, TCP_NODELAY, 1);
}

void PeerConnection::reset_on_close() {
  // Linger on with a zero timeout makes the later close drop unsent data and send a reset instead
  // of a normal FIN.
  const linger abort_on_close{1, 0};
  set_option(native(socket_), SOL_SOCKET, SO_LINGER, abort_on_close);
}

Behaviour answer(std::string bytes) {
  // The lambda keeps its own copy of the bytes, so one behaviour can serve every connection; with
  // "" the send loop does nothing and serve closes at once.
  return [bytes](PeerConnection& connection) { connection.send(bytes); };
}

Behaviour answer_in_pieces(std::vector<std::string> pieces) {
  return [pieces](PeerConnection& connection) {
    // NODELAY is set first so that each piece can leave as a segment of its own; the first failed
    // send ends the sequence.
    connection.send_at_once();
    for (const std::string& piece : pieces) {
      if (!connection.send(piece)) return;
    }
  };
}

std::vector<std::string> one_byte_each(std::string_view bytes) {
  std::vector<std::string> pieces;
  // "ab" becomes {"a", "b"}, so answer_in_pieces sends one byte per send call.
  for (const char byte : bytes) pieces.emplace_back(1, byte);
  return pieces;
}

Behaviour answer_and_hold(std::string bytes) {
  return [bytes](PeerConnection& connection) {
    if (connection.send(bytes)) connection.wait_for_close();
  };
}

Behaviour stay_silent() {
  return [](PeerConnection& connection) { connection.wait_for_close(); };
}

Behaviour drip(std::string bytes, char filler, std::chrono::milliseconds every) {
  return [bytes, filler, every](PeerConnection& connection) {
    if (!connection.send(bytes)) return;
    // After the bytes, one filler byte goes out each time `every` passes without a close; a close,
    // a stop or a failed send ends it.
    while (!connection.closed_within(every)) {
      if (!connection.send(std::string_view(&filler, 1))) return;
    }
  };
}

Behaviour flood(std::string bytes, char filler, std::size_t filler_bytes) {
  return [bytes, filler, filler_bytes](PeerConnection& connection) {
    if (!connection.send(bytes)) return;
    // Filler goes out in 64 KiB blocks, the last one cut to what is left: 150,000 bytes go out as
    // 65,536 + 65,536 + 18,928.
    const std::string block(64 * 1024, filler);
    for (std::size_t left = filler_bytes; left > 0;) {
      const std::size_t now = std::min(left, block.size());
      if (!connection.send(std::string_view(block).substr(0, now))) return;
      left -= now;
    }
  };
}

Behaviour reset_connection() {
  // Only the option is set here; the close that serve makes after the behaviour then sends the
  // reset.
  return [](PeerConnection& connection) { connection.reset_on_close(); };
}

Behaviour serve_files(std::string folder) {
  return [folder](PeerConnection& connection) {
    const std::string& request = connection.request();
    // Only the request line is parsed: method and target are split on whitespace and the query or
    // fragment is cut, so "/a.html?x=1" becomes "/a.html".
    std::istringstream line(request.substr(0, request.find("\r\n")));
    std::string method, target;
    line >> method >> target;
    std::string path = target.substr(0, target.find_first_of("?#"));
    if (path == "/") path = "/root.html";
    std::ifstream file(folder + path, std::ios::binary);
    // A path containing ".." or a file that cannot be opened gets an empty 404.
    if (path.find("..") != std::string::npos || !file) {
      connection.send("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    std::ostringstream body;
    body << file.rdbuf();
    // Content-Length and Connection: close frame the body, and no-store keeps a client from
    // answering later requests from a cache.
    connection.send("HTTP/1.0 200 OK\r\nContent-Type: " + content_type(path) +
                    "\r\nContent-Length: " + std::to_string(body.str().size()) +
                    "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body.str());
  };
}

LoopbackPeer::LoopbackPeer(Behaviour behaviour, std::uint16_t port, Family family)
    : behaviour_(std::move(behaviour)) {
  const Native listener = listening_socket(port, family);
  listener_ = handle(listener);
  // A throwing constructor runs no destructor, so the listener must be closed here if getsockname
  // fails.
  try {
    port_ = port_of(listener);
  } catch (...) {
    close_native(listener);
    throw;
  }
  // The thread starts last, once behaviour_, listener_ and port_ are set, because serve reads them
  // through this.
  thread_ = std::thread([this] { serve(); });
}

LoopbackPeer::~LoopbackPeer() {
  // stopping_ is set before the lock is taken, and serve checks it under that lock after accept,
  // so either serve closes a new socket itself or current_ is already set and is shut down here.
  stopping_ = true;
  {
    // Also ends a send that blocks because the other side reads no more.
    std::lock_guard lock(mutex_);
    if (current_ != -1) ::shutdown(native(current_), BOTH_WAYS);
  }
  // The join comes before the listener is closed, since serve keeps polling and accepting on it
  // until it sees stopping_.
  thread_.join();
  close_native(native(listener_));
}

std::string LoopbackPeer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::string LoopbackPeer::last_request() const {
  std::lock_guard lock(mutex_);
  return last_request_;
}

void LoopbackPeer::serve() {
  while (!stopping_) {
    // Polling in slices instead of blocking in accept lets the loop see stopping_ within about
    // SLICE_MS.
    if (wait_readable(native(listener_), SLICE_MS) <= 0) continue;
    const Native socket = accept_native(native(listener_));
    if (!is_valid(socket)) continue;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) {
        close_native(socket);
        return;
      }
      current_ = handle(socket);
    }
    // Counted at accept, before the request is read, so connections() includes connections that
    // send nothing.
    ++connections_;
    std::string request = read_request(socket, stopping_);
    {
      std::lock_guard lock(mutex_);
      // Published under the mutex because last_request may read it from the test's thread at any
      // time.
      last_request_ = request;
    }
    PeerConnection connection(handle(socket), stopping_, std::move(request));
    behaviour_(connection);
    // current_ is cleared under the lock before the close, so the destructor never shuts down a
    // socket number that is already closed and may have been reused.
    std::lock_guard lock(mutex_);
    current_ = -1;
    close_native(socket);
  }
}

}  // namespace test_support

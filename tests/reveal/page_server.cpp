/*
 * Serves the files of one folder over HTTP/1.0 on the loopback address. The constructor opens,
 * binds and listens on the socket, then starts one thread running serve. That thread polls the
 * listener every 50 ms so it notices stopping_, and it answers one connection at a time through
 * answer before closing it. The destructor sets stopping_ and joins the thread before closing the
 * listener, so the socket is never closed while serve may still use it. The helpers in the unnamed
 * namespace hide the differences between Winsock and POSIX sockets.
 */
#include "tests/reveal/page_server.hpp"

#ifdef _WIN32
#include "platform/windows/win32.hpp"
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace reveal_test {
namespace {

#ifdef _WIN32
using Native = SOCKET;
using Length = int;
// Winsock raises no signal when a send hits a closed connection, so no flags are needed.
constexpr int SEND_FLAGS = 0;

Native open_listener() {
  WSADATA data;  // counted by the system; the tests' few servers leave it started
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return INVALID_SOCKET;
  // No SO_REUSEADDR here: on Windows it would let the bind take a port another program listens
  // on, and a port in TIME_WAIT is free without it.
  return WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
}
void close_socket(Native socket) {
  closesocket(socket);
}
int wait_readable(Native socket, int milliseconds) {
  WSAPOLLFD ready{socket, POLLRDNORM, 0};
  return WSAPoll(&ready, 1, milliseconds);
}
Native accept_connection(Native listener) {
  return accept(listener, nullptr, nullptr);
}
#else
using Native = int;
using Length = socklen_t;
// MSG_NOSIGNAL turns a send to a client that has already closed into an error return, not a
// SIGPIPE that would end the test process.
constexpr int SEND_FLAGS = MSG_NOSIGNAL;

Native open_listener() {
  // SOCK_CLOEXEC keeps the listener from being inherited by processes the tests start.
  const Native socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int reuse = 1;  // as the shell's test bind: a port with connections in TIME_WAIT only is free
  if (socket >= 0) ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  return socket;
}
void close_socket(Native socket) {
  ::close(socket);
}
int wait_readable(Native socket, int milliseconds) {
  pollfd ready{socket, POLLIN, 0};
  return ::poll(&ready, 1, milliseconds);
}
Native accept_connection(Native listener) {
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}
#endif

Native native(PageServer::SocketHandle socket) {
  return static_cast<Native>(socket);
}

// SocketHandle is a signed intptr_t, so Windows' INVALID_SOCKET (all bits set) becomes -1, which
// matches the -1 checks in the constructor and serve.
PageServer::SocketHandle handle(Native socket) {
  return static_cast<PageServer::SocketHandle>(socket);
}

std::string content_type(const std::string& path) {
  if (path.ends_with(".xhtml")) return "application/xhtml+xml";
  return "text/html; charset=utf-8";
}

// Loops because send may take only part of the data. On an error or a zero return it stops
// quietly, and the client sees a short response.
void send_all(Native connection, const std::string& data) {
  for (std::size_t sent = 0; sent < data.size();) {
    const auto n =
        ::send(connection, data.data() + sent, static_cast<int>(data.size() - sent), SEND_FLAGS);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

}  // namespace

PageServer::PageServer(std::string folder, std::uint16_t port) : folder_(std::move(folder)) {
  const Native listener = open_listener();
  listener_ = handle(listener);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // With port 0 the system picks a free port; getsockname below reads back the port that was
  // chosen.
  address.sin_port = htons(port);
  Length length = sizeof address;
  // Each step runs only if the one before it succeeded. On any failure the socket is closed, if it
  // was opened, and the constructor throws.
  if (listener_ == -1 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener, 16) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listener_ != -1) close_socket(listener);
    throw std::runtime_error("page server: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  // Started last, so serve sees listener_ and port_ already set.
  thread_ = std::thread([this] { serve(); });
}

// Joining before closing matters: serve polls and accepts on listener_ until it sees stopping_.
PageServer::~PageServer() {
  stopping_ = true;
  thread_.join();
  close_socket(native(listener_));
}

std::string PageServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void PageServer::serve() {
  while (!stopping_) {
    // The 50 ms timeout bounds how long the destructor waits in join after setting stopping_.
    if (wait_readable(native(listener_), 50) <= 0) continue;
    const SocketHandle connection = handle(accept_connection(native(listener_)));
    // A failed accept is skipped and the server keeps listening.
    if (connection == -1) continue;
    answer(connection);
    close_socket(native(connection));
  }
}

// Reads the request line, answers with the named file or 404, then closes.
void PageServer::answer(SocketHandle connection) {
  std::string request;
  char buffer[4096];
  // Reads until the blank line that ends the headers; any request body is ignored.
  while (request.find("\r\n\r\n") == std::string::npos) {
    // Each read waits at most 5 s, so a silent client cannot hold the only serving thread forever.
    // Other clients wait until it is done.
    if (wait_readable(native(connection), 5000) <= 0) return;
    const auto n = ::recv(native(connection), buffer, sizeof buffer, 0);
    if (n <= 0) return;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  std::istringstream line(request.substr(0, request.find("\r\n")));
  std::string method, target;
  line >> method >> target;
  // Drops the query and the fragment: "/a.html?x=1" becomes "/a.html".
  std::string path = target.substr(0, target.find_first_of("?#"));
  if (path == "/") path = "/root.html";
  std::ifstream file(folder_ + path, std::ios::binary);
  // Any path holding ".." gets 404 even if the file opened. For example, "/../x.html" gets 404.
  if (path.find("..") != std::string::npos || !file) {
    send_all(native(connection), "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  std::ostringstream body;
  body << file.rdbuf();
  // The whole file is read first, so Content-Length is exact; no-store keeps a browser from
  // reusing a page between tests.
  send_all(native(connection), "HTTP/1.0 200 OK\r\nContent-Type: " + content_type(path) +
                                   "\r\nContent-Length: " + std::to_string(body.str().size()) +
                                   "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" +
                                   body.str());
}

}  // namespace reveal_test

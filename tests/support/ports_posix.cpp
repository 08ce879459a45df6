#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "tests/support/ports_host.hpp"

namespace test_support::ports_host {

namespace {

[[noreturn]] void fail_setup(const std::string& what) {
  throw std::runtime_error("private ports: " + what + ": " + std::strerror(errno));
}

}  // namespace

// The bind itself is exclusive, so that no other holder shares the port; SO_REUSEADDR is set only
// after it, which lets the code under test bind beside the held socket (Linux allows that while
// neither socket listens and both have SO_REUSEADDR) and a server with SO_REUSEADDR listen there.
std::optional<SocketHandle> hold(std::uint16_t port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) fail_setup("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(socket);
    if (error == EADDRINUSE) return std::nullopt;
    errno = error;
    fail_setup("bind " + std::to_string(port));
  }
  const int on = 1;
  if (::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    const int error = errno;
    ::close(socket);
    errno = error;
    fail_setup("SO_REUSEADDR");
  }
  return socket;
}

std::uint16_t port_of(SocketHandle socket) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(static_cast<int>(socket), reinterpret_cast<sockaddr*>(&address), &length) !=
      0) {
    fail_setup("getsockname");
  }
  return ntohs(address.sin_port);
}

void close_socket(SocketHandle socket) {
  ::close(static_cast<int>(socket));
}

}  // namespace test_support::ports_host

#include <stdexcept>
#include <string>

#include "platform/windows/win32.hpp"
#include "tests/support/ports_host.hpp"

namespace test_support::ports_host {

namespace {

[[noreturn]] void fail_setup(const std::string& what) {
  throw std::runtime_error("private ports: " + what + ": Winsock error " +
                           std::to_string(WSAGetLastError()));
}

void start_winsock() {
  static const int started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0) throw std::runtime_error("private ports: WSAStartup failed");
}

}  // namespace

// Winsock differs from Linux: SO_REUSEADDR there lets a bind take a port over, even from a
// listener, so the held socket has no option at all and is bound to the wildcard address. A bind
// to 127.0.0.1 itself (the shell's test bind, a server's listen) then still succeeds beside it,
// while another holder's wildcard bind and a bind to port 0 never get the port.
std::optional<SocketHandle> hold(std::uint16_t port) {
  start_winsock();
  const SOCKET socket =
      WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET) fail_setup("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const int error = WSAGetLastError();
    closesocket(socket);
    if (error == WSAEADDRINUSE || error == WSAEACCES) return std::nullopt;
    WSASetLastError(error);
    fail_setup("bind " + std::to_string(port));
  }
  return static_cast<SocketHandle>(socket);
}

std::uint16_t port_of(SocketHandle socket) {
  sockaddr_in address{};
  int length = sizeof address;
  if (getsockname(static_cast<SOCKET>(socket), reinterpret_cast<sockaddr*>(&address), &length) !=
      0) {
    fail_setup("getsockname");
  }
  return ntohs(address.sin_port);
}

void close_socket(SocketHandle socket) {
  closesocket(static_cast<SOCKET>(socket));
}

}  // namespace test_support::ports_host

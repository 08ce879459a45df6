#pragma once

#include <cstdint>

#include "platform/windows/win32.hpp"

namespace windows_test {

struct LoopbackSocket {
  SOCKET socket = INVALID_SOCKET;
  std::uint16_t port = 0;
};

// A TCP socket bound to 127.0.0.1 at a port the system picks (no fixed ports in these tests).
inline LoopbackSocket bind_loopback_socket() {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  LoopbackSocket bound;
  bound.socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(bound.socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
  int size = sizeof address;
  getsockname(bound.socket, reinterpret_cast<sockaddr*>(&address), &size);
  bound.port = ntohs(address.sin_port);
  return bound;
}

}  // namespace windows_test

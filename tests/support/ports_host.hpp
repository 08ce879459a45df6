#pragma once

// The host's side of the private ports: one socket held on one port of 127.0.0.1.

#include <cstdint>
#include <optional>

#include "tests/support/ports.hpp"

namespace test_support::ports_host {

using SocketHandle = PrivatePorts::SocketHandle;

// Bound at the port (0: one the system picks) in the way that keeps the port this holder's
// alone, or nothing when it is taken. Throws when the system fails otherwise.
std::optional<SocketHandle> hold(std::uint16_t port);
std::uint16_t port_of(SocketHandle socket);
void close_socket(SocketHandle socket);

}  // namespace test_support::ports_host

/*
 * Holds a contiguous run of loopback ports by asking the system for one free port and then binding
 * each following port in turn. When one of them is taken, every held socket is closed and a fresh
 * start is drawn, up to ATTEMPTS times. try_hold binds an exact range with no retry. The sockets
 * stay in held_ until the destructor closes them, and a move leaves the source empty.
 */
#include "tests/support/ports.hpp"

#include <stdexcept>
#include <string>
#include <utility>

#include "tests/support/ports_host.hpp"

namespace test_support {

namespace {

constexpr int ATTEMPTS = 200;

void check_count(std::size_t count) {
  // Counts outside 1 to 1000 are refused before any socket is opened.
  if (count == 0 || count > 1000) throw std::invalid_argument("private ports: 1 to 1000 ports");
}

void release(std::vector<PrivatePorts::SocketHandle>& held) {
  for (const auto socket : held) ports_host::close_socket(socket);
  held.clear();
}

// Holds the ports from `first` on until `count` are held; false when one is taken or the range
// would pass 65535 (what was held stays held).
bool hold_rest(std::vector<PrivatePorts::SocketHandle>& held, std::uint16_t first,
               std::size_t count) {
  while (held.size() < count) {
    // With first 65530 and count 10, the seventh port would be 65536, so the attempt stops with
    // six held.
    if (first + held.size() > 65535) return false;
    const auto next = ports_host::hold(static_cast<std::uint16_t>(first + held.size()));
    if (!next) return false;
    held.push_back(*next);
  }
  return true;
}

}  // namespace

PrivatePorts::PrivatePorts(std::size_t count) {
  check_count(count);
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    const auto first = ports_host::hold(0);
    if (!first) continue;
    held_.push_back(*first);
    first_ = ports_host::port_of(*first);
    if (hold_rest(held_, first_, count)) return;
    release(held_);
  }
  throw std::runtime_error("private ports: no " + std::to_string(count) +
                           " free contiguous ports after " + std::to_string(ATTEMPTS) +
                           " attempts");
}

std::optional<PrivatePorts> PrivatePorts::try_hold(std::uint16_t first, std::size_t count) {
  check_count(count);
  if (first == 0) throw std::invalid_argument("private ports: port 0 is the system's choice");
  PrivatePorts ports{Empty{}};
  ports.first_ = first;
  if (hold_rest(ports.held_, first, count)) return ports;
  release(ports.held_);
  return std::nullopt;
}

PrivatePorts::~PrivatePorts() {
  release(held_);
}

// std::exchange leaves other's held_ empty, so its destructor releases nothing.
PrivatePorts::PrivatePorts(PrivatePorts&& other) noexcept
    : held_(std::exchange(other.held_, {})), first_(other.first_) {}

}  // namespace test_support

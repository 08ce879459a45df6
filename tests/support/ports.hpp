#pragma once

// Ports of 127.0.0.1 that belong to one test. They come from the system (bind to port 0) and stay
// bound for as long as the object lives, never listening, so that no other test, no bind to port
// 0 and no outgoing connection gets them, while the code under test can still test-bind them and
// a server can still listen there. A contiguous range starts at a port from the system; the ports
// after it are bound explicitly, and the whole range is taken again elsewhere when one is taken.
// Only tests of the workstation range itself (8091-8110) use those ports.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "src/research_server_launch.hpp"

namespace test_support {

class PrivatePorts {
 public:
  explicit PrivatePorts(std::size_t count = 1);
  ~PrivatePorts();
  PrivatePorts(PrivatePorts&& other) noexcept;
  PrivatePorts& operator=(PrivatePorts&&) = delete;
  PrivatePorts(const PrivatePorts&) = delete;
  PrivatePorts& operator=(const PrivatePorts&) = delete;

  std::size_t size() const { return held_.size(); }
  std::uint16_t first() const { return first_; }
  std::uint16_t last() const { return static_cast<std::uint16_t>(first_ + held_.size() - 1); }
  std::uint16_t operator[](std::size_t index) const {
    return static_cast<std::uint16_t>(first_ + index);
  }
  shell::PortRange range() const { return {first(), last()}; }

  // Exactly the ports from `first` on, or nothing when one of them is taken already (by another
  // holder, a listener or any socket bound without SO_REUSEADDR).
  static std::optional<PrivatePorts> try_hold(std::uint16_t first, std::size_t count);

  // A socket: a descriptor on POSIX, a SOCKET (an unsigned handle) on Windows.
  using SocketHandle = std::intptr_t;

 private:
  struct Empty {};
  explicit PrivatePorts(Empty) {}

  std::vector<SocketHandle> held_;
  std::uint16_t first_ = 0;
};

}  // namespace test_support

#pragma once

// A small HTTP/1.0 file server on 127.0.0.1 for the page tests: it serves the files of one
// folder, on a port of the system's choosing unless one is given, until it is destroyed.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace reveal_test {

class PageServer {
 public:
  // A socket: a descriptor on POSIX, a SOCKET (an unsigned handle) on Windows; -1 for none.
  using SocketHandle = std::intptr_t;

  explicit PageServer(std::string folder, std::uint16_t port = 0);
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path) const;

 private:
  void serve();
  void answer(SocketHandle connection);

  std::string folder_;
  SocketHandle listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace reveal_test

#pragma once

// A real TCP peer on the loopback interface, run on a thread of the test, that reads the
// request of each connection and then does what the test asks of it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace peer {

// Socket helpers for the behaviours. All sends use MSG_NOSIGNAL; false once the probe is gone.
bool send_all(int socket, std::string_view data);
// Waits until the other side closes (or the peer is stopped).
void wait_for_close(int socket);

// What the peer does with one connection once the request has arrived; the peer closes the
// socket afterwards.
using Behaviour = std::function<void(int socket)>;

Behaviour answer(std::string bytes);            // sends, then closes
Behaviour answer_in_pieces(std::string bytes);  // one byte per send
Behaviour answer_and_hold(std::string bytes);   // sends, keeps open until the probe closes
Behaviour stay_silent();                        // sends nothing, waits for the probe to close
Behaviour drip(std::string bytes, char filler, std::chrono::milliseconds every);  // forever
Behaviour flood(std::string bytes, char filler, std::size_t filler_bytes);
Behaviour reset_connection();  // closes with a TCP reset

enum class Family { ipv4, ipv6_only };

class LoopbackPeer {
 public:
  // Listens on 127.0.0.1 (or on ::1 only) at the port; 0 lets the system choose.
  explicit LoopbackPeer(Behaviour behaviour, std::uint16_t port = 0, Family family = Family::ipv4);
  ~LoopbackPeer();  // stops serving, ends every connection, closes every socket
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  std::uint16_t port() const { return port_; }
  int connections() const { return connections_.load(); }
  std::string last_request() const;

 private:
  void serve();
  std::string read_request(int socket);

  Behaviour behaviour_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<int> connections_{0};
  int current_ = -1;  // guarded by mutex_
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::string last_request_;
  std::thread thread_;
};

// A port of 127.0.0.1 that refuses connections for as long as this object lives: bound, but not
// listening.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int socket_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace peer

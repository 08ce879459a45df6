#pragma once

// A real TCP peer on the loopback interface, run on a thread of the test: it accepts one
// connection at a time, reads its request (up to the header end) and then plays the behaviour
// the test gave it. The same on POSIX and on Winsock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace test_support {

// One accepted connection, as a behaviour sees it; the peer closes it after the behaviour.
class PeerConnection {
 public:
  // A socket: a descriptor on POSIX, a SOCKET (an unsigned handle) on Windows.
  using SocketHandle = std::intptr_t;

  PeerConnection(SocketHandle socket, const std::atomic<bool>& stopping, std::string request)
      : socket_(socket), stopping_(stopping), request_(std::move(request)) {}

  // The request as read: everything up to and with the first header end.
  const std::string& request() const { return request_; }
  // Sends all of it; false once the other side is gone.
  bool send(std::string_view bytes);
  // Waits up to `limit` for the other side to close; true when it has (or the peer stops).
  bool closed_within(std::chrono::milliseconds limit);
  // Waits until the other side closes or the peer stops.
  void wait_for_close();
  // Each send goes out as it is, not gathered into bigger segments.
  void send_at_once();
  // The close ends the connection with a TCP reset.
  void reset_on_close();

 private:
  SocketHandle socket_;
  const std::atomic<bool>& stopping_;
  std::string request_;
};

using Behaviour = std::function<void(PeerConnection&)>;

Behaviour answer(std::string bytes);  // sends, then closes; "" closes at once
// Each piece in a send of its own, in order.
Behaviour answer_in_pieces(std::vector<std::string> pieces);
std::vector<std::string> one_byte_each(std::string_view bytes);
Behaviour answer_and_hold(std::string bytes);  // sends, keeps open until the other side closes
Behaviour stay_silent();                       // sends nothing, waits for the other side to close
Behaviour drip(std::string bytes, char filler, std::chrono::milliseconds every);  // until closed
Behaviour flood(std::string bytes, char filler, std::size_t filler_bytes);
Behaviour reset_connection();  // closes with a TCP reset
// An HTTP/1.0 file server for the folder ("/" is "/root.html"); 404 for anything else.
Behaviour serve_files(std::string folder);

enum class Family { ipv4, ipv6_only };

class LoopbackPeer {
 public:
  // Listens on 127.0.0.1 (or on ::1 only) at the port; 0 lets the system choose. On POSIX the
  // listener has SO_REUSEADDR, as servers have, so that it may listen on a held private port.
  explicit LoopbackPeer(Behaviour behaviour, std::uint16_t port = 0, Family family = Family::ipv4);
  ~LoopbackPeer();  // stops serving and closes every socket
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(std::string_view path) const;  // http://127.0.0.1:PORT + path
  int connections() const { return connections_.load(); }
  std::string last_request() const;

 private:
  void serve();

  Behaviour behaviour_;
  PeerConnection::SocketHandle listener_;
  std::uint16_t port_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  PeerConnection::SocketHandle current_ = -1;  // guarded by mutex_
  std::string last_request_;
  std::thread thread_;
};

}  // namespace test_support

// The instance probe on the Win32 Env against a scripted Winsock peer on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/env.hpp"
#include "platform/windows/win32.hpp"
#include "src/instance_probe.hpp"
#include "tests/research_server/no_receive_timeout_env.hpp"
#include "tests/windows/loopback_socket.hpp"

namespace {

const std::string ROOT = "C:\\Users\\Zoë\\Belvorin ws";
const std::string BODY =
    R"({"version":"0.6.3","buildId":"b1","workspace":"C:\\Users\\Zoë\\Belvorin ws"})";
const std::string GOOD = "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n" + BODY;

// What the peer does once it has read the request.
enum class Then { answer, close_at_once, stay_silent, answer_and_hold };

struct PeerCase {
  std::string name;
  Then then;
  std::vector<std::string> pieces;  // sent one by one, then the peer closes
  bool compatible;
};

// Test output names the case instead of dumping its bytes.
void PrintTo(const PeerCase& peer_case, std::ostream* out) {
  *out << peer_case.name;
}

std::vector<std::string> bytes_of(const std::string& text) {
  std::vector<std::string> bytes;
  for (const char c : text) bytes.emplace_back(1, c);
  return bytes;
}

// Listens on a port the system picks, accepts one connection in a thread and plays the case.
class ScriptedPeer {
 public:
  explicit ScriptedPeer(const PeerCase& script) {
    const auto bound = windows_test::bind_loopback_socket();
    listener_ = bound.socket;
    port_ = bound.port;
    listen(listener_, 1);
    thread_ = std::thread([this, script] { play(script); });
  }
  ~ScriptedPeer() { finish(); }
  std::uint16_t port() const { return port_; }
  // Waits for the peer's thread; then the request it read is complete.
  const std::string& finish() {
    if (thread_.joinable()) {
      // Closing the listener also ends an accept that no probe came to.
      closesocket(listener_);
      thread_.join();
    }
    return request_;
  }

 private:
  void play(const PeerCase& script) {
    const SOCKET client = accept(listener_, nullptr, nullptr);
    if (client == INVALID_SOCKET) return;
    const BOOL no_delay = TRUE;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay),
               sizeof no_delay);
    char buffer[256];
    while (request_.find("\r\n\r\n") == std::string::npos) {
      const int got = recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      request_.append(buffer, static_cast<std::size_t>(got));
    }
    if (script.then == Then::answer || script.then == Then::answer_and_hold) {
      for (const std::string& piece : script.pieces) {
        send(client, piece.data(), static_cast<int>(piece.size()), 0);
      }
    }
    if (script.then == Then::stay_silent || script.then == Then::answer_and_hold) {
      // Silent until the probe gives up and closes its end.
      while (recv(client, buffer, sizeof buffer, 0) > 0) {
      }
    }
    if (script.then == Then::answer) shutdown(client, SD_SEND);
    closesocket(client);
  }

  SOCKET listener_ = INVALID_SOCKET;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::string request_;
};

class ProbePeer : public testing::TestWithParam<PeerCase> {};

TEST_P(ProbePeer, SendsTheInstanceRequestAndJudgesWhatThePeerDoes) {
  const PeerCase& c = GetParam();
  ScriptedPeer peer(c);
  EXPECT_EQ(shell::probe_backend_instance(platform::default_env(), peer.port(), ROOT, "b1"),
            c.compatible);
  EXPECT_EQ(peer.finish(), shell::INSTANCE_REQUEST);
}

INSTANTIATE_TEST_SUITE_P(
    Win32, ProbePeer,
    testing::Values(
        PeerCase{"compatible", Then::answer, {GOOD}, true},
        PeerCase{"workspace_with_other_separators_and_drive_case",
                 Then::answer,
                 {"HTTP/1.0 200 OK\r\n\r\n"
                  R"({"version":"0.6.3","buildId":"b1","workspace":"c:/Users/Zoë/Belvorin ws/"})"},
                 true},
        PeerCase{"other_workspace",
                 Then::answer,
                 {"HTTP/1.0 200 OK\r\n\r\n"
                  R"({"version":"0.6.3","buildId":"b1","workspace":"C:\\Users\\Zoë\\other"})"},
                 false},
        PeerCase{
            "other_build_id",
            Then::answer,
            {"HTTP/1.0 200 OK\r\n\r\n"
             R"({"version":"0.6.3","buildId":"b2","workspace":"C:\\Users\\Zoë\\Belvorin ws"})"},
            false},
        // Only the body is judged, whatever the status line says.
        PeerCase{"status_500_with_compatible_body",
                 Then::answer,
                 {"HTTP/1.0 500 Internal Server Error\r\n\r\n" + BODY},
                 true},
        PeerCase{"error_status_without_body",
                 Then::answer,
                 {"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n"},
                 false},
        PeerCase{"answer_in_pieces",
                 Then::answer,
                 {"HTTP/1.0 200", " OK\r\n\r", "\n{\"version\":\"0.6.3\",", "\"buildId\":\"b1\",",
                  R"("workspace":"C:\\Users\\Zo)", "\xC3", "\xAB\\\\Belvorin ws\"}"},
                 true},
        PeerCase{"answer_byte_by_byte", Then::answer, bytes_of(GOOD), true},
        PeerCase{"closes_without_answer", Then::close_at_once, {}, false},
        PeerCase{"stays_silent_until_the_receive_time_out", Then::stay_silent, {}, false}),
    [](const testing::TestParamInfo<PeerCase>& info) { return info.param.name; });

struct TimedCase {
  std::string name;
  Then then;
  bool receive_timeout_set;
  bool compatible;
  std::chrono::milliseconds takes;
};

void PrintTo(const TimedCase& timed_case, std::ostream* out) {
  *out << timed_case.name;
}

class ProbeTime : public testing::TestWithParam<TimedCase> {};

// A silent peer costs the receive time-out when it could be set, else the probe's own deadline;
// one that answers and holds the connection passes only when the time-out ends the read.
TEST_P(ProbeTime, EveryReceiveWaitsNoLongerThanTheTimeLeft) {
  using namespace std::chrono_literals;
  const TimedCase& c = GetParam();
  ScriptedPeer peer(PeerCase{c.name, c.then, {GOOD}, c.compatible});
  probe_test::NoReceiveTimeoutEnv without_timeout;
  platform::Env& env = c.receive_timeout_set ? platform::default_env() : without_timeout;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(shell::probe_backend_instance(env, peer.port(), ROOT, "b1"), c.compatible);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  EXPECT_GE(took, c.takes);
  EXPECT_LE(took, c.takes + 100ms);
}

INSTANTIATE_TEST_SUITE_P(
    Win32, ProbeTime,
    testing::Values(TimedCase{"silent", Then::stay_silent, true, false, std::chrono::seconds(1)},
                    TimedCase{"silent_without_receive_timeout", Then::stay_silent, false, false,
                              std::chrono::seconds(5)},
                    TimedCase{"answer_and_hold", Then::answer_and_hold, true, true,
                              std::chrono::seconds(1)},
                    TimedCase{"answer_and_hold_without_receive_timeout", Then::answer_and_hold,
                              false, false, std::chrono::seconds(5)}),
    [](const testing::TestParamInfo<TimedCase>& info) { return info.param.name; });

TEST(WindowsProbe, APortWithoutListenerIsNoServer) {
  // Bound but not listening: the connect is refused.
  const auto holder = windows_test::bind_loopback_socket();
  EXPECT_FALSE(shell::probe_backend_instance(platform::default_env(), holder.port, ROOT, "b1"));
  closesocket(holder.socket);
}

}  // namespace

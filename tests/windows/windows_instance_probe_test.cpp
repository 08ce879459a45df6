// The instance probe on the Win32 Env against a scripted Winsock peer on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

#include "platform/env.hpp"
#include "platform/windows/win32.hpp"
#include "src/instance_probe.hpp"
#include "tests/research_server/no_receive_timeout_env.hpp"
#include "tests/support/loopback_peer.hpp"
#include "tests/support/ports.hpp"

namespace {

using test_support::answer;
using test_support::answer_and_hold;
using test_support::answer_in_pieces;
using test_support::one_byte_each;
using test_support::stay_silent;

const std::string ROOT = "C:\\Users\\Zoë\\Belvorin ws";
const std::string BODY =
    R"({"version":"0.6.3","buildId":"b1","workspace":"C:\\Users\\Zoë\\Belvorin ws"})";
const std::string GOOD = "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n" + BODY;

struct PeerCase {
  std::string name;
  test_support::Behaviour then;  // once the peer has read the request
  bool compatible;
};

// Test output names the case instead of dumping its bytes.
void PrintTo(const PeerCase& peer_case, std::ostream* out) {
  *out << peer_case.name;
}

class ProbePeer : public testing::TestWithParam<PeerCase> {};

TEST_P(ProbePeer, SendsTheInstanceRequestAndJudgesWhatThePeerDoes) {
  const PeerCase& c = GetParam();
  test_support::LoopbackPeer peer(c.then);
  EXPECT_EQ(shell::probe_backend_instance(platform::default_env(), peer.port(), ROOT, "b1"),
            c.compatible);
  EXPECT_EQ(peer.last_request(), shell::INSTANCE_REQUEST);
}

INSTANTIATE_TEST_SUITE_P(
    Win32, ProbePeer,
    testing::Values(
        PeerCase{"compatible", answer(GOOD), true},
        PeerCase{
            "workspace_with_other_separators_and_drive_case",
            answer("HTTP/1.0 200 OK\r\n\r\n"
                   R"({"version":"0.6.3","buildId":"b1","workspace":"c:/Users/Zoë/Belvorin ws/"})"),
            true},
        PeerCase{
            "other_workspace",
            answer("HTTP/1.0 200 OK\r\n\r\n"
                   R"({"version":"0.6.3","buildId":"b1","workspace":"C:\\Users\\Zoë\\other"})"),
            false},
        PeerCase{
            "other_build_id",
            answer(
                "HTTP/1.0 200 OK\r\n\r\n"
                R"({"version":"0.6.3","buildId":"b2","workspace":"C:\\Users\\Zoë\\Belvorin ws"})"),
            false},
        // Only the body is judged, whatever the status line says.
        PeerCase{"status_500_with_compatible_body",
                 answer("HTTP/1.0 500 Internal Server Error\r\n\r\n" + BODY), true},
        PeerCase{"error_status_without_body",
                 answer("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n"), false},
        PeerCase{"answer_in_pieces",
                 answer_in_pieces({"HTTP/1.0 200", " OK\r\n\r", "\n{\"version\":\"0.6.3\",",
                                   "\"buildId\":\"b1\",", R"("workspace":"C:\\Users\\Zo)", "\xC3",
                                   "\xAB\\\\Belvorin ws\"}"}),
                 true},
        PeerCase{"answer_byte_by_byte", answer_in_pieces(one_byte_each(GOOD)), true},
        PeerCase{"closes_without_answer", answer(""), false},
        PeerCase{"stays_silent_until_the_receive_time_out", stay_silent(), false}),
    [](const testing::TestParamInfo<PeerCase>& info) { return info.param.name; });

struct TimedCase {
  std::string name;
  test_support::Behaviour then;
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
  test_support::LoopbackPeer peer(c.then);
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
    testing::Values(TimedCase{"silent", stay_silent(), true, false, std::chrono::seconds(1)},
                    TimedCase{"silent_without_receive_timeout", stay_silent(), false, false,
                              std::chrono::seconds(5)},
                    TimedCase{"answer_and_hold", answer_and_hold(GOOD), true, true,
                              std::chrono::seconds(1)},
                    TimedCase{"answer_and_hold_without_receive_timeout", answer_and_hold(GOOD),
                              false, false, std::chrono::seconds(5)}),
    [](const testing::TestParamInfo<TimedCase>& info) { return info.param.name; });

TEST(WindowsProbe, APortWithoutListenerIsNoServer) {
  // Held but not listening: the connect is refused.
  const test_support::PrivatePorts held;
  EXPECT_FALSE(shell::probe_backend_instance(platform::default_env(), held.first(), ROOT, "b1"));
}

}  // namespace

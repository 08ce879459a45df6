// The instance probe on the Win32 Env against a scripted Winsock peer on 127.0.0.1.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/env.hpp"
#include "platform/windows/win32.hpp"
#include "src/instance_probe.hpp"
#include "tests/support/loopback_peer.hpp"
#include "tests/support/ports.hpp"

namespace {

using test_support::answer;
using test_support::answer_in_pieces;
using test_support::one_byte_each;
using test_support::stay_silent;

// ROOT holds a non-ASCII letter and a space, so a probe that matches the answer's workspace
// against it must compare UTF-8 text with blanks intact.
const std::string ROOT = "C:\\Users\\Zoë\\Belvorin ws";
// Backslashes are doubled as JSON needs, so the decoded workspace equals ROOT and the build id is
// "b1", the values each probe below asks about.
const std::string BODY =
    R"({"version":"0.6.3","buildId":"b1","workspace":"C:\\Users\\Zoë\\Belvorin ws"})";
// The blank line ends the headers; everything after it is the body the probe judges.
const std::string GOOD = "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n" + BODY;

// One scripted peer behaviour with the verdict the probe must reach against it.
struct PeerCase {
  std::string name;
  test_support::Behaviour then;  // once the peer has read the request
  // The exact value probe_backend_instance must return for this peer.
  bool compatible;
};

// Test output names the case instead of dumping its bytes.
void PrintTo(const PeerCase& peer_case, std::ostream* out) {
  *out << peer_case.name;
}

class ProbePeer : public testing::TestWithParam<PeerCase> {};

TEST_P(ProbePeer, SendsTheInstanceRequestAndJudgesWhatThePeerDoes) {
  const PeerCase& c = GetParam();
  // A fresh peer for each case, listening on the loopback port that port() reports.
  test_support::LoopbackPeer peer(c.then);
  // Every case asks about ROOT and build id "b1", so a body with another workspace or build id
  // must give false.
  EXPECT_EQ(shell::probe_backend_instance(platform::default_env(), peer.port(), ROOT, "b1"),
            c.compatible);
  // Whatever the peer does afterwards, the bytes it read must equal INSTANCE_REQUEST exactly, even
  // for the silent peer.
  EXPECT_EQ(peer.last_request(), shell::INSTANCE_REQUEST);
}

// The last argument names each generated test after its case, so case names must stay unique and
// usable as test names.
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

TEST(WindowsProbe, APortWithoutListenerIsNoServer) {
  // Held but not listening: the connect is refused.
  const test_support::PrivatePorts held;
  // A refused connection must make the probe answer false, not fail or wait.
  EXPECT_FALSE(shell::probe_backend_instance(platform::default_env(), held.first(), ROOT, "b1"));
}

}  // namespace

#include "src/instance_probe.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.hpp"
#include "tests/research_server/no_receive_timeout_env.hpp"
#include "tests/support/loopback_peer.hpp"
#include "tests/support/ports.hpp"

namespace shell {
namespace {

// The root and build id every probe compares against unless a row gives its own.
constexpr std::string_view ROOT = "/srv/ws";
constexpr std::string_view BUILD = "b1";
const std::string HEADERS = "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n";
// The body that matches ROOT and BUILD; the raw string keeps the JSON quotes unescaped.
const std::string BODY = R"({"version":"0.6.3","buildId":"b1","workspace":"/srv/ws"})";
const std::string GOOD = HEADERS + BODY;

std::string with_body(const std::string& body) {
  return HEADERS + body;
}

// Uses default_env, so the real connect and receive bounds apply.
bool probe(const test_support::LoopbackPeer& server, std::string_view root = ROOT,
           std::string_view build = BUILD) {
  return probe_backend_instance(platform::default_env(), server.port(), root, build);
}

// name becomes the test's name. build_id is the id the probe expects, so the empty-id rows check
// what an empty expectation accepts.
struct AnswerCase {
  const char* name;
  std::string answer;
  std::string build_id;
  bool compatible;
};

// Prints only the name, so failure messages stay short instead of dumping the answer bytes.
void PrintTo(const AnswerCase& c, std::ostream* out) {
  *out << c.name;
}

// JSON white space (space, tab, CR, LF) around the body is allowed, but a vertical tab, a
// byte-order mark, or any text after the body other than a second separator fails. Bodies that are
// chunked or gzip-encoded are not decoded, so they fail as JSON.
class ProbeAnswer : public testing::TestWithParam<AnswerCase> {};

// With an expected id, buildId must match exactly, case included. With an empty expected id, an
// absent, null, empty or numeric buildId is accepted, but a non-empty string is not. version must
// be a string, and the same string with a trailing space fails.
TEST_P(ProbeAnswer, JudgesTheAnswerOfAPeerThatClosesAfterIt) {
  const AnswerCase& c = GetParam();
  test_support::LoopbackPeer server(test_support::answer(c.answer));
  EXPECT_EQ(probe(server, ROOT, c.build_id), c.compatible);
}

// The status line and headers never matter; only the body between the first and the second
// header end, parsed as one JSON value, and its three members do.
INSTANTIATE_TEST_SUITE_P(
    Answers, ProbeAnswer,
    testing::Values(
        AnswerCase{"good", GOOD, "b1", true},
        AnswerCase{"status_404", "HTTP/1.0 404 Not Found\r\n\r\n" + BODY, "b1", true},
        AnswerCase{"no_status_line", "\r\n\r\n" + BODY, "b1", true},
        AnswerCase{"members_in_other_order_and_more",
                   with_body(R"({"workspace":"/srv/ws","extra":[1,2],"buildId":"b1",)"
                             R"("version":"0.6.3"})"),
                   "b1", true},
        AnswerCase{"second_separator_then_text", GOOD + "\r\n\r\ntrailing text", "b1", true},
        AnswerCase{"text_after_body", GOOD + "x", "b1", false},
        AnswerCase{"json_white_space_around_body", with_body(" \t\r\n" + BODY + "\n\r\t "), "b1",
                   true},
        AnswerCase{"other_white_space_after_body", with_body(BODY + "\v"), "b1", false},
        AnswerCase{"byte_order_mark_before_body", with_body("\xEF\xBB\xBF" + BODY), "b1", false},
        AnswerCase{
            "chunked_body",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n38\r\n" + BODY + "\r\n0\r\n\r\n",
            "b1", false},
        AnswerCase{"gzip_body",
                   "HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\n\r\n"
                   "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xab\x56\x2a\x4b\x2d\x2a\xce\xcc\xcf"
                   "\x53\xb2\x52\x32\xd0\x33\xd3\x33\x56\xd2\x51\x4a\x2a\xcd\xcc\x49\xf1\x4c\x01"
                   "\x8a\x24\x19\x02\xb9\xe5\xf9\x45\xd9\xc5\x05\x89\xc9\xa9\x40\x01\xfd\xe2\xa2"
                   "\x32\xfd\xf2\x62\xa5\x5a\x00\xfe\x90\x02\x7e\x38\x00\x00\x00",
                   "b1", false},
        AnswerCase{"no_header_end", "HTTP/1.0 200 OK\r\n" + BODY, "b1", false},
        AnswerCase{"empty_body", HEADERS, "b1", false},
        AnswerCase{"nothing_at_all", "", "b1", false},
        AnswerCase{"body_not_an_object", with_body(R"(["0.6.3","b1","/srv/ws"])"), "b1", false},
        AnswerCase{"version_a_number",
                   with_body(R"({"version":0.6,"buildId":"b1","workspace":"/srv/ws"})"), "b1",
                   false},
        AnswerCase{"version_with_space",
                   with_body(R"({"version":"0.6.3 ","buildId":"b1","workspace":"/srv/ws"})"), "b1",
                   false},
        AnswerCase{"version_missing", with_body(R"({"buildId":"b1","workspace":"/srv/ws"})"), "b1",
                   false},
        AnswerCase{"empty_build_id_build_absent",
                   with_body(R"({"version":"0.6.3","workspace":"/srv/ws"})"), "", true},
        AnswerCase{"empty_build_id_build_null",
                   with_body(R"({"version":"0.6.3","buildId":null,"workspace":"/srv/ws"})"), "",
                   true},
        AnswerCase{"empty_build_id_build_empty",
                   with_body(R"({"version":"0.6.3","buildId":"","workspace":"/srv/ws"})"), "",
                   true},
        AnswerCase{"empty_build_id_build_a_number",
                   with_body(R"({"version":"0.6.3","buildId":7,"workspace":"/srv/ws"})"), "", true},
        AnswerCase{"empty_build_id_build_given", GOOD, "", false},
        AnswerCase{"build_id_other_case",
                   with_body(R"({"version":"0.6.3","buildId":"B1","workspace":"/srv/ws"})"), "b1",
                   false},
        AnswerCase{"build_id_but_build_absent",
                   with_body(R"({"version":"0.6.3","workspace":"/srv/ws"})"), "b1", false},
        AnswerCase{"workspace_missing", with_body(R"({"version":"0.6.3","buildId":"b1"})"), "b1",
                   false},
        AnswerCase{"workspace_not_a_string",
                   with_body(R"({"version":"0.6.3","buildId":"b1","workspace":["/srv/ws"]})"), "b1",
                   false},
        AnswerCase{"invalid_utf8_in_headers", "HTTP/1.0 200 OK\r\nX-Name: \xff\r\n\r\n" + BODY,
                   "b1", false},
        AnswerCase{"invalid_utf8_after_second_separator", GOOD + "\r\n\r\n\xc3", "b1", false},
        AnswerCase{"valid_multibyte_utf8_in_headers",
                   "HTTP/1.0 200 OK\r\nX-Name: \xc3\xa9\xe2\x82\xac\r\n\r\n" + BODY, "b1", true}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

// reported is pasted into the JSON string as is, so the backslashes in the Windows rows are
// already JSON escapes.
struct WorkspaceCase {
  const char* reported;
  bool compatible;
};

void PrintTo(const WorkspaceCase& c, std::ostream* out) {
  *out << c.reported;
}

class ProbeWorkspace : public testing::TestWithParam<WorkspaceCase> {};

// The reported workspace is compared with the root as a path of the host's flavour.
TEST_P(ProbeWorkspace, ComparesTheReportedWorkspaceAsAPath) {
  const WorkspaceCase& c = GetParam();
  // On POSIX, a trailing slash, a doubled slash and . are normalised away. .. is not resolved,
  // case counts, and a relative or deeper path fails.
  const std::string body =
      std::string(R"({"version":"0.6.3","buildId":"b1","workspace":")") + c.reported + "\"}";
  test_support::LoopbackPeer server(test_support::answer(with_body(body)));
  EXPECT_EQ(probe(server, ROOT, BUILD), c.compatible) << c.reported;
}

#ifdef _WIN32
// The kind of slash and the drive letter's case are ignored, while other case and the
// extended-length prefix make the paths differ.
INSTANTIATE_TEST_SUITE_P(WindowsPaths, ProbeWorkspace,
                         testing::Values(WorkspaceCase{"C:/srv/ws/", true},
                                         WorkspaceCase{"c:\\\\srv\\\\ws", true},
                                         WorkspaceCase{"C:\\\\srv\\\\WS", false},
                                         WorkspaceCase{"\\\\\\\\?\\\\C:\\\\srv\\\\ws", false}));
#else
INSTANTIATE_TEST_SUITE_P(
    PosixPaths, ProbeWorkspace,
    testing::Values(WorkspaceCase{"/srv/ws", true}, WorkspaceCase{"/srv/ws/", true},
                    WorkspaceCase{"/srv//./ws", true}, WorkspaceCase{"/srv/WS", false},
                    WorkspaceCase{"/srv/x/../ws", false}, WorkspaceCase{"srv/ws", false},
                    WorkspaceCase{"/srv/ws/inner", false}));
#endif

// INSTANCE_REQUEST is 56 bytes: the request line, the Host header and the closing blank line
// compared above.
TEST(Probe, SendsExactlyTheInstanceRequest) {
  test_support::LoopbackPeer server(test_support::answer(GOOD));
  ASSERT_TRUE(probe(server));
  EXPECT_EQ(server.last_request(),
            "GET /api/research/instance HTTP/1.0\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(INSTANCE_REQUEST.size(), 56u);
}

// one_byte_each splits the answer so each receive gets at most one byte, and the probe must gather
// them all before judging.
TEST(Probe, CollectsAnAnswerThatArrivesByteByByte) {
  test_support::LoopbackPeer server(
      test_support::answer_in_pieces(test_support::one_byte_each(GOOD)));
  EXPECT_TRUE(probe(server));
}

// A listener on 127.0.0.1 that never accepts. With its backlog full, the system answers no
// further connection attempt at all; with room, the system completes the connection and the
// peer is as silent as one that accepted and said nothing.
class UnacceptingListener {
 public:
  // Binding the loopback address with port 0 lets the kernel choose; getsockname reads the port
  // back. On any failure the test is marked failed and port_ stays 0.
  explicit UnacceptingListener(bool backlog_full) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, backlog_full ? 0 : 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "no loopback listener: " << std::strerror(errno);
      return;
    }
    port_ = ntohs(address.sin_port);
    if (!backlog_full) return;
    // A backlog of 0 holds one connection: this one fills it.
    filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A blocking connect completes because a backlog of 0 still admits this one connection.
    if (connect(filler_, reinterpret_cast<sockaddr*>(&address), length) != 0) {
      ADD_FAILURE() << "cannot fill the backlog: " << std::strerror(errno);
    }
  }
  ~UnacceptingListener() {
    if (filler_ >= 0) close(filler_);
    if (listener_ >= 0) close(listener_);
  }
  UnacceptingListener(const UnacceptingListener&) = delete;
  UnacceptingListener& operator=(const UnacceptingListener&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  int filler_ = -1;
  std::uint16_t port_ = 0;
};

// Which peer a timed row faces; the switch in the test shows what each one is.
enum class Peer { full_backlog, unaccepted, silent, answer_and_hold, drip, slow_drip };

struct TimedCase {
  const char* name;
  Peer peer;
  bool receive_timeout_set;
  bool compatible;
  std::chrono::milliseconds takes;  // from the start of the probe to its verdict
};

void PrintTo(const TimedCase& c, std::ostream* out) {
  *out << c.name;
}

// The bounds as the probe must keep them, not as the code names them.
using namespace std::chrono_literals;
// CONNECT bounds the connection attempt alone.
constexpr auto CONNECT = 250ms;
constexpr auto SILENCE = 1000ms;   // a receive that waits this long without data ends the read
constexpr auto DEADLINE = 5000ms;  // the whole read
// Room for scheduling on a loaded machine (a 250 ms bound took 480 ms under a full suite and two
// builds), and still below every step between the bounds, so that a bound taken for another, or
// one not kept at all, fails. On a quiet machine each row ends within a few ms of its bound.
constexpr auto MARGIN = 700ms;

class ProbeTime : public testing::TestWithParam<TimedCase> {};

// Each bound is measured against the clock: a longer or shorter connect bound, receive time-out
// or read deadline fails its rows. The peers that do not close all answer well first, so only
// the bounds decide the verdict.
TEST_P(ProbeTime, EndsOnTheBoundThatAppliesToThePeer) {
  const TimedCase& c = GetParam();
  std::optional<UnacceptingListener> listener;
  std::optional<test_support::LoopbackPeer> server;
  switch (c.peer) {
    case Peer::full_backlog:
      listener.emplace(true);
      break;
    case Peer::unaccepted:
      listener.emplace(false);
      break;
    case Peer::silent:
      server.emplace(test_support::stay_silent());
      break;
    case Peer::answer_and_hold:
      server.emplace(test_support::answer_and_hold(GOOD));
      break;
    case Peer::drip:  // more often than the receive time-out, for ever
      // Sends GOOD and then a space every half SILENCE, so no receive waits its full time-out and
      // only DEADLINE ends the read. slow_drip below waits one and a half SILENCE, so the time-out
      // ends the read after GOOD.
      server.emplace(test_support::drip(GOOD, ' ', SILENCE / 2));
      break;
    case Peer::slow_drip:  // less often than the receive time-out, for ever
      server.emplace(test_support::drip(GOOD, ' ', SILENCE * 3 / 2));
      break;
  }
  const std::uint16_t port = listener ? listener->port() : server->port();
  // Rows with receive_timeout_set false probe through without_timeout instead of default_env, and
  // their expected times show that the read then ends only at DEADLINE.
  probe_test::NoReceiveTimeoutEnv without_timeout;
  platform::Env& env = c.receive_timeout_set ? platform::default_env() : without_timeout;

  // steady_clock measures the probe independently of the environment passed to it.
  const auto start = std::chrono::steady_clock::now();
  const bool compatible = probe_backend_instance(env, port, ROOT, BUILD);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);

  EXPECT_EQ(compatible, c.compatible);
  EXPECT_GE(took, c.takes);
  EXPECT_LE(took, c.takes + MARGIN);
  // Exactly one connection shows the probe neither retried nor gave up before connecting.
  if (server) {
    EXPECT_EQ(server->connections(), 1);
  }
}

// Each peer appears with and without a receive time-out. A time-out that ends the read after a
// full answer gives compatible. Every row that runs to DEADLINE gives incompatible, even after a
// full answer, and an unaccepted connection behaves like a silent peer.
INSTANTIATE_TEST_SUITE_P(
    Bounds, ProbeTime,
    testing::Values(
        TimedCase{"full_backlog", Peer::full_backlog, true, false, CONNECT},
        TimedCase{"full_backlog_without_receive_timeout", Peer::full_backlog, false, false,
                  CONNECT},
        TimedCase{"unaccepted", Peer::unaccepted, true, false, SILENCE},
        TimedCase{"unaccepted_without_receive_timeout", Peer::unaccepted, false, false, DEADLINE},
        TimedCase{"silent", Peer::silent, true, false, SILENCE},
        TimedCase{"silent_without_receive_timeout", Peer::silent, false, false, DEADLINE},
        // The read ends on the receive time-out and what arrived is used.
        TimedCase{"answer_and_hold", Peer::answer_and_hold, true, true, SILENCE},
        TimedCase{"answer_and_hold_without_receive_timeout", Peer::answer_and_hold, false, false,
                  DEADLINE},
        TimedCase{"drip", Peer::drip, true, false, DEADLINE},
        TimedCase{"drip_without_receive_timeout", Peer::drip, false, false, DEADLINE},
        TimedCase{"slow_drip", Peer::slow_drip, true, true, SILENCE},
        TimedCase{"slow_drip_without_receive_timeout", Peer::slow_drip, false, false, DEADLINE}),
    [](const testing::TestParamInfo<TimedCase>& info) { return std::string(info.param.name); });

TEST(Probe, RefusesAPeerThatSendsAHundredMebibytes) {
  // Spaces after GOOD are valid JSON white space, so the refusal can come only from the size cap.
  test_support::LoopbackPeer server(test_support::flood(GOOD, ' ', 100u * 1024 * 1024));
  EXPECT_FALSE(probe(server));
}

TEST(Probe, TakesAnAnswerOfExactlyTheSizeBoundButNotOneByteMore) {
  // GOOD plus padding spaces is exactly PROBE_MAX_ANSWER_BYTES, and one more byte goes over the
  // cap.
  const std::size_t padding = PROBE_MAX_ANSWER_BYTES - GOOD.size();
  {
    test_support::LoopbackPeer server(test_support::flood(GOOD, ' ', padding));
    EXPECT_TRUE(probe(server));
  }
  test_support::LoopbackPeer server(test_support::flood(GOOD, ' ', padding + 1));
  EXPECT_FALSE(probe(server));
}

TEST(Probe, RefusesAResetConnection) {
  test_support::LoopbackPeer server(test_support::reset_connection());
  EXPECT_FALSE(probe(server));
  // One connection shows the reset was met and not a failure to connect.
  EXPECT_EQ(server.connections(), 1);
}

TEST(Probe, RefusesAPortWhereNothingListens) {
  const test_support::PrivatePorts closed;
  // The probe gives false when the connect itself fails.
  EXPECT_FALSE(probe_backend_instance(platform::default_env(), closed.first(), ROOT, BUILD));
}

TEST(Probe, DoesNotFindAServerOnTheIpv6LoopbackOnly) {
  test_support::LoopbackPeer server(test_support::answer(GOOD), 0, test_support::Family::ipv6_only);
  EXPECT_FALSE(probe(server));
  EXPECT_EQ(server.connections(), 0);
}

// Counts the entries of /proc/self/fd other than . and .. The descriptor opendir holds is counted
// on every call, so two counts stay comparable.
std::size_t open_descriptors() {
  std::size_t count = 0;
  DIR* folder = opendir("/proc/self/fd");
  while (dirent* entry = readdir(folder)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(folder);
  return count;
}

TEST(Probe, LeavesNoDescriptorOpenAfterAThousandProbes) {
  {
    // A probe first, so descriptors opened once on first use are already part of the baseline.
    test_support::LoopbackPeer warm_up(test_support::answer(GOOD));
    ASSERT_TRUE(probe(warm_up));
  }
  const std::size_t before = open_descriptors();
  {
    test_support::LoopbackPeer good(test_support::answer(GOOD));
    test_support::LoopbackPeer foreign(test_support::answer("HTTP/1.0 404 Not Found\r\n\r\nnope"));
    test_support::LoopbackPeer resetting(test_support::reset_connection());
    const test_support::PrivatePorts closed;
    // Of every four probes only the good peer answers compatibly, so 1000 probes give 250.
    int compatible = 0;
    for (int i = 0; i < 1000; ++i) {
      switch (i % 4) {
        case 0:
          compatible += probe(good);
          break;
        case 1:
          compatible += probe(foreign);
          break;
        case 2:
          compatible += probe(resetting);
          break;
        default:
          compatible +=
              probe_backend_instance(platform::default_env(), closed.first(), ROOT, BUILD);
      }
    }
    EXPECT_EQ(compatible, 250);
  }
  // Counted after the peers are destroyed, so only descriptors left by the probes could make a
  // difference.
  EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
}  // namespace shell

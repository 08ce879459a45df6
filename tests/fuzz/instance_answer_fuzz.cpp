// The instance probe's verdict on any answer. The first input byte picks the build id and the
// workspace root, the second how a fake peer cuts the answer into receives and the request into
// sends; the rest is the answer. The verdict must match a plain reading of the three tests, and
// the probe over the fake peer must reach the same verdict for every cut.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/env.hpp"
#include "platform/path_rules.hpp"
#include "src/instance_probe.hpp"
#include "src/json_text.hpp"
#include "tests/framework/null_env.hpp"
#include "tests/fuzz/fuzz_check.hpp"
#include "tests/fuzz/json_depth_reference.hpp"
#include "tests/fuzz/utf8_reference.hpp"

namespace {

constexpr std::array<std::string_view, 4> BUILD_IDS = {"", "b1", "B1", "2026.12-\xC3\xA9"};
constexpr std::array<std::string_view, 4> ROOTS = {"/srv/ws", "/home/r/Belvorin Workspace/", "ws",
                                                   "/"};
constexpr std::uint16_t PORT = 8093;
constexpr std::string_view SEPARATOR = "\r\n\r\n";

// The verdict read straight from the rules: the answer is valid UTF-8, has a header end, and the
// text from there to the next header end (or the end) is one JSON object with the version
// "0.6.3", the build id (a missing or non-string one reads as "") and the workspace as a path.
bool expected_verdict(std::string_view answer, std::string_view root, std::string_view build) {
  if (!fuzz::well_formed(answer)) return false;
  const std::size_t head = answer.find(SEPARATOR);
  if (head == std::string_view::npos) return false;
  std::string_view body = answer.substr(head + SEPARATOR.size());
  body = body.substr(0, body.find(SEPARATOR));
  if (body.starts_with("\xEF\xBB\xBF") || body.find('\0') != std::string_view::npos) return false;
  const auto info = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (!info.is_object() || fuzz::nesting_depth(info) > shell::JSON_MAX_DEPTH) return false;
  const auto text_of = [&](const char* key) -> std::optional<std::string> {
    const auto found = info.find(key);
    if (found == info.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  };
  const auto workspace = text_of("workspace");
  return text_of("version") == "0.6.3" && text_of("buildId").value_or("") == build && workspace &&
         platform::native_path::paths_equal(root, *workspace);
}

// A deterministic run of small numbers from one seed byte.
class Cuts {
 public:
  explicit Cuts(std::uint8_t seed) : state_(seed * 2654435761u + 1) {}
  std::size_t next(std::size_t limit) {
    state_ = state_ * 1103515245u + 12345u;
    return 1 + (state_ >> 16) % limit;
  }

 private:
  std::uint32_t state_;
};

struct PeerLog {
  std::string received_request;
  bool open = false;
};

// A peer that takes the request in small pieces and hands out the answer in cuts; it ends the
// answer with the end of stream or, when the seed says so, with a receive time-out.
class FakeConnection : public platform::Connection {
 public:
  FakeConnection(std::string_view answer, std::uint8_t seed, PeerLog& log)
      : answer_(answer), cuts_(seed), ends_with_timeout_(seed & 1), log_(log) {
    log_.open = true;
  }
  ~FakeConnection() override { log_.open = false; }

  platform::Status set_receive_timeout(std::chrono::milliseconds timeout) override {
    fuzz::require(timeout == shell::PROBE_RECEIVE_TIMEOUT, "the receive time-out is 1 s");
    if (ends_with_timeout_) return platform::fail(platform::Error::message("not supported"));
    return {};
  }
  platform::Result<std::size_t> send(std::string_view data) override {
    const std::size_t accepted = std::min(data.size(), cuts_.next(24));
    log_.received_request.append(data.substr(0, accepted));
    return accepted;
  }
  platform::Result<std::size_t> receive(std::span<char> buffer) override {
    if (answer_.empty()) {
      if (ends_with_timeout_) return platform::fail(platform::Error::message("timed out"));
      return std::size_t{0};
    }
    const std::size_t count = std::min({answer_.size(), buffer.size(), cuts_.next(300)});
    answer_.copy(buffer.data(), count);
    answer_.remove_prefix(count);
    return count;
  }
  platform::Result<std::size_t> receive_within(std::span<char> buffer,
                                               std::chrono::milliseconds limit) override {
    fuzz::require(limit == shell::PROBE_MAX_READ_TIME, "a still clock leaves the whole read time");
    return receive(buffer);
  }

 private:
  std::string_view answer_;
  Cuts cuts_;
  bool ends_with_timeout_;
  PeerLog& log_;
};

class PeerEnv : public platform::EnvWrapper {
 public:
  PeerEnv(std::string_view answer, std::uint8_t seed)
      : EnvWrapper(null_env_), answer_(answer), seed_(seed) {}
  PeerLog log;

  platform::Result<std::unique_ptr<platform::Connection>> connect_with_timeout(
      std::string_view address, std::uint16_t port, std::chrono::milliseconds timeout) override {
    fuzz::require(address == "127.0.0.1" && port == PORT, "the probe asks 127.0.0.1 at the port");
    fuzz::require(timeout == shell::PROBE_CONNECT_TIMEOUT, "the connection waits 250 ms");
    return std::make_unique<FakeConnection>(answer_, seed_, log);
  }
  platform::MonotonicTime monotonic_now() override { return std::chrono::seconds(1); }

 private:
  framework_tests::NullEnv null_env_;
  std::string_view answer_;
  std::uint8_t seed_;
};

bool verdict(std::string_view answer, std::string_view root, std::string_view build) {
  const bool first = shell::is_compatible_answer(answer, root, build);
  fuzz::require(shell::is_compatible_answer(answer, root, build) == first,
                "the verdict is deterministic");
  return first;
}

void check_through_peer(std::string_view answer, std::uint8_t seed, std::string_view root,
                        std::string_view build, bool expected) {
  PeerEnv env(answer, seed);
  const bool probed = shell::probe_backend_instance(env, PORT, root, build);
  fuzz::require(env.log.received_request == shell::INSTANCE_REQUEST,
                "the request is sent whole and unchanged");
  fuzz::require(!env.log.open, "the connection is closed when the probe returns");
  fuzz::require(probed == expected, "the probe's verdict does not depend on how the answer is cut");
}

// What must follow from a compatible answer: the tests look at nothing but the body, and any
// change of what they look at turns the verdict.
void check_compatible(const std::string& answer, std::size_t head, std::uint8_t seed,
                      std::string_view root, std::string_view build) {
  const std::string after_head = answer.substr(head + SEPARATOR.size());
  fuzz::require(
      verdict("HTTP/1.0 404 Not Found" + std::string(SEPARATOR) + after_head, root, build),
      "the status line and headers do not matter");
  fuzz::require(!verdict(answer, root, std::string(build) + "x"), "another build id is refused");
  fuzz::require(!verdict(answer, "/elsewhere/ws", build), "another workspace is refused");
  if (after_head.find(SEPARATOR) == std::string::npos) {
    fuzz::require(!verdict(answer + "x", root, build), "text after the body is refused");
    fuzz::require(!verdict(answer + std::string(SEPARATOR) + '\xFF', root, build),
                  "an invalid byte after the second header end still spoils the answer");
    fuzz::require(verdict(answer + std::string(SEPARATOR) + "trailing {", root, build),
                  "text after a second header end is not read");
  }
  std::string spoiled = answer;
  spoiled.insert(seed % (answer.size() + 1), 1, '\xFF');
  fuzz::require(!verdict(spoiled, root, build), "one invalid byte anywhere spoils the answer");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::uint8_t choice = size > 0 ? data[0] : 0;
  const std::uint8_t seed = size > 1 ? data[1] : 0;
  const std::string answer(reinterpret_cast<const char*>(data) + std::min<std::size_t>(size, 2),
                           size - std::min<std::size_t>(size, 2));
  const std::string_view build = BUILD_IDS[choice % BUILD_IDS.size()];
  const std::string_view root = ROOTS[(choice / BUILD_IDS.size()) % ROOTS.size()];

  const bool compatible = verdict(answer, root, build);
  fuzz::require(compatible == expected_verdict(answer, root, build),
                "the verdict follows the UTF-8, header end, JSON and three member rules");
  check_through_peer(answer, seed, root, build, compatible);
  if (compatible) check_compatible(answer, answer.find(SEPARATOR), seed, root, build);
  return 0;
}

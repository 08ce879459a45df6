#include "src/instance_probe.hpp"

#include <array>
#include <optional>
#include <string>

#include "platform/path_rules.hpp"
#include "platform/text.hpp"
#include "src/json_text.hpp"

namespace shell {
namespace {

constexpr std::string_view HEADER_END = "\r\n\r\n";

bool send_whole(platform::Connection& connection, std::string_view data) {
  while (!data.empty()) {
    auto sent = connection.send(data);
    if (!sent || *sent == 0) return false;
    data.remove_prefix(*sent);
  }
  return true;
}

// Everything received until the peer closes, a receive fails or times out; nothing when the
// answer breaks the size or time bound. Every receive waits for the time left at most, so the
// bound holds whether or not the socket's own receive time-out could be set.
std::optional<std::string> read_answer(platform::Env& env, platform::Connection& connection) {
  std::string answer;
  std::array<char, 16 * 1024> buffer;
  const platform::MonotonicTime start = env.monotonic_now();
  for (;;) {
    const auto left = PROBE_MAX_READ_TIME - platform::elapsed_since(env, start);
    if (left <= std::chrono::nanoseconds(0)) return std::nullopt;
    auto received =
        connection.receive_within(buffer, std::chrono::ceil<std::chrono::milliseconds>(left));
    if (platform::elapsed_since(env, start) >= PROBE_MAX_READ_TIME) return std::nullopt;
    if (!received || *received == 0) return answer;
    answer.append(buffer.data(), *received);
    if (answer.size() > PROBE_MAX_ANSWER_BYTES) return std::nullopt;
  }
}

// The text between the first and the second header end, or to the end of the text.
std::optional<std::string_view> answer_body(std::string_view answer) {
  const auto first = answer.find(HEADER_END);
  if (first == std::string_view::npos) return std::nullopt;
  const auto begin = first + HEADER_END.size();
  const auto second = answer.find(HEADER_END, begin);
  if (second == std::string_view::npos) return answer.substr(begin);
  return answer.substr(begin, second - begin);
}

bool is_compatible(const nlohmann::json& info, std::string_view workspace_root,
                   std::string_view build_id) {
  if (!info.is_object()) return false;
  const auto version = info.find("version");
  if (version == info.end() || !version->is_string() ||
      version->get_ref<const std::string&>() != INSTANCE_VERSION) {
    return false;
  }
  const auto build = info.find("buildId");
  std::string_view reported_build;
  if (build != info.end() && build->is_string()) {
    reported_build = build->get_ref<const std::string&>();
  }
  if (reported_build != build_id) return false;
  const auto workspace = info.find("workspace");
  return workspace != info.end() && workspace->is_string() &&
         platform::native_path::paths_equal(workspace_root,
                                            workspace->get_ref<const std::string&>());
}

}  // namespace

bool probe_backend_instance(platform::Env& env, std::uint16_t port, std::string_view workspace_root,
                            std::string_view build_id) {
  auto connection = env.connect_with_timeout("127.0.0.1", port, PROBE_CONNECT_TIMEOUT);
  if (!connection) return false;
  // Without the time-out the read still ends when the peer closes.
  (void)(*connection)->set_receive_timeout(PROBE_RECEIVE_TIMEOUT);
  if (!send_whole(**connection, INSTANCE_REQUEST)) return false;
  std::optional<std::string> answer = read_answer(env, **connection);
  connection->reset();
  return answer && is_compatible_answer(*answer, workspace_root, build_id);
}

bool is_compatible_answer(std::string_view answer, std::string_view workspace_root,
                          std::string_view build_id) {
  // One invalid byte anywhere makes the whole answer count as empty.
  if (!platform::is_valid_utf8(answer)) return false;
  const auto body = answer_body(answer);
  if (!body) return false;
  const auto info = parse_json(*body);
  return info && is_compatible(*info, workspace_root, build_id);
}

}  // namespace shell

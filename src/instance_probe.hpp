#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/application_context.hpp"
#include "platform/env.hpp"

namespace shell {

// Sent unchanged: HTTP/1.0 without keep-alive, so the server closes after its answer.
inline constexpr std::string_view INSTANCE_REQUEST =
    "GET /api/research/instance HTTP/1.0\r\nHost: localhost\r\n\r\n";
// Only a server of this very release is reused.
inline constexpr std::string_view INSTANCE_VERSION = config::VERSION;

inline constexpr std::chrono::milliseconds PROBE_CONNECT_TIMEOUT{250};
inline constexpr std::chrono::milliseconds PROBE_RECEIVE_TIMEOUT{1000};
// Bounds on the whole read, so that a peer that keeps sending cannot hold the start.
inline constexpr std::size_t PROBE_MAX_ANSWER_BYTES = 1024 * 1024;
inline constexpr std::chrono::seconds PROBE_MAX_READ_TIME{5};

// True only when a research server of this release, serving this workspace root, answers the
// instance request on 127.0.0.1 at the port. Every failure is false; nothing is left open.
bool probe_backend_instance(platform::Env& env, std::uint16_t port, std::string_view workspace_root,
                            std::string_view build_id);

// The verdict on a whole answer as received: valid UTF-8, and the body between the first and the
// second header end one JSON object whose version, build id and workspace are the expected ones.
bool is_compatible_answer(std::string_view answer, std::string_view workspace_root,
                          std::string_view build_id);

}  // namespace shell

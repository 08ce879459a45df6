#pragma once

#include <cstdint>
#include <string_view>

#include "platform/env.hpp"

namespace shell {

// True only when a research server of this release, serving this workspace root, answers the
// instance request on 127.0.0.1 at the port. Every failure is false; nothing is left open.
bool probe_backend_instance(platform::Env& env, std::uint16_t port,
                            std::string_view workspace_root, std::string_view build_id);

}  // namespace shell

#include "platform/env.hpp"

#include "platform/text.hpp"

namespace platform {

std::chrono::nanoseconds elapsed_since(Env& env, MonotonicTime start) {
  const MonotonicTime now = env.monotonic_now();
  // A faked or stepped clock may stand before the start; time never runs backwards here.
  if (now < start) return std::chrono::nanoseconds(0);
  return now - start;
}

Result<std::string> read_text_file(Env& env, const std::string& path) {
  auto bytes = env.read_whole_file(path);
  if (!bytes) return bytes;
  if (!is_valid_utf8(*bytes)) return fail(Error::message("stream did not contain valid UTF-8"));
  return bytes;
}

}  // namespace platform

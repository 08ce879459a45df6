#pragma once

// Runs a call that must not block (an open of a FIFO, a read of a device) on a thread of its own
// and waits for it up to a deadline. A call still running then is left behind, blocked where the
// test found the fault; the test fails with what it was waiting for instead of hanging.

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

namespace test_support {

inline constexpr std::chrono::seconds CALL_DEADLINE{20};

// The call's result, or nothing when it has not returned by the deadline.
template <class Call>
auto call_within(std::chrono::milliseconds deadline, Call call) -> std::optional<decltype(call())> {
  using Value = decltype(call());
  auto promise = std::make_shared<std::promise<Value>>();
  std::future<Value> result = promise->get_future();
  std::thread([promise, call = std::move(call)]() mutable { promise->set_value(call()); }).detach();
  if (result.wait_for(deadline) != std::future_status::ready) return std::nullopt;
  return result.get();
}

}  // namespace test_support

#pragma once

// Waiting for something another thread or process does, with a deadline. A wait that runs out
// fails, never passes, and says what it last saw, so that a slow machine gives a failure with a
// reason instead of a flaky pass or a bare "false".

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace test_support {

// Generous: reaching it is a failure, so it only bounds how long a broken test hangs.
inline constexpr std::chrono::milliseconds WAIT_LIMIT = std::chrono::seconds(60);

// Polls until `holds` is true. On time-out the result names `what` and, when given, what
// `describe` said at the last look.
testing::AssertionResult wait_until(std::string_view what, const std::function<bool()>& holds,
                                    const std::function<std::string()>& describe = nullptr,
                                    std::chrono::milliseconds limit = WAIT_LIMIT);

// Observes a value until `accept` takes it; on time-out the result shows the last value seen.
template <class Observe, class Accept>
testing::AssertionResult wait_for_value(std::string_view what, Observe observe, Accept accept,
                                        std::chrono::milliseconds limit = WAIT_LIMIT) {
  std::string last;
  return wait_until(
      what,
      [&] {
        const auto value = observe();
        if (accept(value)) return true;
        last = testing::PrintToString(value);
        return false;
      },
      [&] { return last; }, limit);
}

// The pause between two looks: short at first, then longer, so that a quick event is seen at
// once and a slow one does not keep a core busy.
class PollPause {
 public:
  void operator()();

 private:
  std::chrono::microseconds next_{500};
};

}  // namespace test_support

/*
 * wait_until checks the condition, pauses between checks with a PollPause, and on time-out builds
 * a failure naming what it waited for and the last description.
 */
#include "tests/support/wait.hpp"

namespace test_support {

void PollPause::operator()() {
  std::this_thread::sleep_for(next_);
  // The pause doubles and is capped at 20 ms, so the pauses are 0.5, 1, 2, 4, 8, 16, then 20 ms
  // each time.
  next_ = std::min<std::chrono::microseconds>(next_ * 2, std::chrono::milliseconds(20));
}

testing::AssertionResult wait_until(std::string_view what, const std::function<bool()>& holds,
                                    const std::function<std::string()>& describe,
                                    std::chrono::milliseconds limit) {
  const auto start = std::chrono::steady_clock::now();
  PollPause pause;
  for (;;) {
    // One last look once the limit has passed: a pause that overran it costs no answer.
    const bool late = std::chrono::steady_clock::now() - start > limit;
    if (holds()) return testing::AssertionSuccess();
    if (late) break;
    pause();
  }
  testing::AssertionResult failure = testing::AssertionFailure();
  failure << "waited " << limit.count() << " ms for " << what;
  if (describe) failure << "; last seen: " << describe();
  return failure;
}

}  // namespace test_support

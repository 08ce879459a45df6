/*
 * Runs wait_until and wait_for_value against a worker thread, against conditions that never hold,
 * and against one look that outlasts the limit.
 */
#include "tests/support/wait.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace test_support {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

TEST(Wait, SucceedsOnceAnotherThreadMakesTheConditionHold) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    std::this_thread::sleep_for(20ms);
    done = true;
  });
  EXPECT_TRUE(wait_until("the worker", [&] { return done.load(); }));
  worker.join();
}

TEST(Wait, ATimedOutWaitFailsNamingWhatItWaitedForAndWhatItLastSaw) {
  int looks = 0;
  // The condition counts its looks and never holds, so the wait runs out after 30 ms and reports
  // the final count.
  const testing::AssertionResult waited = wait_until(
      "the window to show", [&] { return ++looks < 0; },
      [&] { return "looked " + std::to_string(looks) + " times"; }, 30ms);
  ASSERT_FALSE(waited);
  EXPECT_THAT(waited.message(), HasSubstr("the window to show"));
  EXPECT_THAT(waited.message(), HasSubstr("looked " + std::to_string(looks) + " times"));
  EXPECT_GT(looks, 1);

  int value = 0;
  const testing::AssertionResult counted = wait_for_value(
      "a count of 100", [&] { return ++value; }, [](int v) { return v < 0; }, 30ms);
  ASSERT_FALSE(counted);
  EXPECT_THAT(counted.message(), HasSubstr("last seen: " + std::to_string(value)));
}

// A look that itself overruns the limit (a loaded machine) still gets one more after it.
TEST(Wait, ALookAfterTheLimitDecides) {
  int looks = 0;
  // With a 1 ms limit, the first look sleeps 20 ms and fails; the second look is already late but
  // returns true, so the wait succeeds after exactly two looks.
  EXPECT_TRUE(wait_until(
      "the second look",
      [&] {
        if (++looks > 1) return true;
        std::this_thread::sleep_for(20ms);
        return false;
      },
      nullptr, 1ms));
  EXPECT_EQ(looks, 2);
}

}  // namespace
}  // namespace test_support

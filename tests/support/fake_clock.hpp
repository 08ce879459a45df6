#pragma once

// An Env whose monotonic clock moves only when the code under test sleeps: a wait of 45 s takes
// no time, and a test sees each pause. Everything else goes to the Env it wraps.

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/env.hpp"

namespace test_support {

class FakeClockEnv : public platform::EnvWrapper {
 public:
  explicit FakeClockEnv(platform::Env& target = platform::default_env()) : EnvWrapper(target) {}

  // Steps of the clock, one per sleep; when they run out a sleep advances by what it asked for.
  std::vector<std::chrono::nanoseconds> steps;
  // Called at the start of every sleep, on the sleeping thread, with the time elapsed so far.
  std::function<void(std::chrono::nanoseconds)> on_sleep;

  std::chrono::nanoseconds elapsed() const;  // since the clock's origin
  void advance(std::chrono::nanoseconds duration);
  int sleeps() const;
  // What each sleep asked for, in order.
  std::vector<std::chrono::nanoseconds> requested_sleeps() const;

  platform::MonotonicTime monotonic_now() override;
  void sleep_for(std::chrono::nanoseconds duration) override;

  static constexpr platform::MonotonicTime ORIGIN = std::chrono::hours(1);

 protected:
  // Runs on the sleeping thread after on_sleep, before the clock moves.
  virtual void before_the_clock_moves() {}

 private:
  mutable std::mutex mutex_;
  platform::MonotonicTime now_ = ORIGIN;
  std::size_t next_step_ = 0;
  std::vector<std::chrono::nanoseconds> requested_;
};

}  // namespace test_support

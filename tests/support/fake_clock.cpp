/*
 * Implements FakeClockEnv: now_ starts at ORIGIN and moves only through advance and sleep_for, and
 * every read or change of it and of the sleep list happens under mutex_.
 */
#include "tests/support/fake_clock.hpp"

namespace test_support {

std::chrono::nanoseconds FakeClockEnv::elapsed() const {
  std::lock_guard lock(mutex_);
  return now_ - ORIGIN;
}

void FakeClockEnv::advance(std::chrono::nanoseconds duration) {
  std::lock_guard lock(mutex_);
  now_ += duration;
}

int FakeClockEnv::sleeps() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(requested_.size());
}

std::vector<std::chrono::nanoseconds> FakeClockEnv::requested_sleeps() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

platform::MonotonicTime FakeClockEnv::monotonic_now() {
  std::lock_guard lock(mutex_);
  return now_;
}

void FakeClockEnv::sleep_for(std::chrono::nanoseconds duration) {
  // on_sleep and the hook run before the lock is taken, so they may call elapsed or advance
  // without blocking on the non-recursive mutex.
  if (on_sleep) on_sleep(elapsed());
  before_the_clock_moves();
  std::lock_guard lock(mutex_);
  requested_.push_back(duration);
  // While steps remain, a sleep advances by the next one, otherwise by what it asked for: with
  // steps {1s}, two sleeps of 5 s move the clock by 1 s and then 5 s.
  now_ += next_step_ < steps.size() ? steps[next_step_++] : duration;
}

}  // namespace test_support

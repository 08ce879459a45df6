/*
 * Reads the monotonic and wall clocks as nanosecond counts and sleeps for a span. The wall clock
 * is cut to 100 ns steps.
 */
#include <errno.h>
#include <time.h>

#include "platform/posix/posix_env.hpp"

namespace platform::posix {

namespace {

std::int64_t nanoseconds_of(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

MonotonicTime PosixEnv::monotonic_now() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return MonotonicTime(nanoseconds_of(now));
}

void PosixEnv::sleep_for(std::chrono::nanoseconds duration) {
  if (duration <= std::chrono::nanoseconds(0)) return;
  timespec left{static_cast<time_t>(duration.count() / 1'000'000'000),
                static_cast<long>(duration.count() % 1'000'000'000)};
  // nanosleep writes the time still left back into left, so a signal resumes the sleep with the
  // remainder; any other failure ends it.
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

std::int64_t PosixEnv::unix_time_now_nanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // tv_nsec is never negative, so this rounds down to the 100 ns step, before 1970 too.
  now.tv_nsec -= now.tv_nsec % 100;
  return nanoseconds_of(now);
}

}  // namespace platform::posix

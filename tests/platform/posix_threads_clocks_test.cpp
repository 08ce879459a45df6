/*
 * Tests the thread and clock calls of platform::Env. spawn_thread takes a spec of optional name
 * and optional stack size plus a body, returns a handle to join, and fails for an impossible
 * stack. Inside the thread, current_thread_name gives the full name, while the kernel keeps at
 * most 15 bytes of it. An exception escaping a thread body ends the process with code 101 and a
 * message naming the thread. The clock tests check sleep_for against monotonic_now, unix time in
 * 100 ns steps, and that elapsed_since never goes below zero, with StoppedClock fixing the clock's
 * reading.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <fstream>
#include <stdexcept>

#include "platform/env.hpp"
#include "platform/fatal.hpp"

namespace {

using namespace std::chrono_literals;

// Reads the kernel's name for the process's main thread, which is at most 15 bytes.
std::string main_thread_kernel_name() {
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

TEST(PosixThreads, NamedThreadKeepsItsFullNameAndTheKernelGetsFifteenBytes) {
  const std::string process_name = main_thread_kernel_name();
  const std::string name = "create generated application ctx";
  std::string seen_name;
  // The buffer is larger than the kernel's limit, so any cutting of the name comes from the
  // kernel, not from the buffer.
  char kernel_name[64] = {};
  auto thread = platform::default_env().spawn_thread({name, 8u << 20}, [&] {
    seen_name = platform::current_thread_name();
    pthread_getname_np(pthread_self(), kernel_name, sizeof kernel_name);
  });
  ASSERT_TRUE(thread);
  (*thread)->join();
  EXPECT_EQ(seen_name, name);
  // The 32-byte name keeps only its first 15 bytes in the kernel, which stores 16 bytes including
  // the terminating null.
  EXPECT_EQ(std::string(kernel_name), name.substr(0, 15));
  // Naming the new thread must not rename the main thread.
  EXPECT_EQ(main_thread_kernel_name(), process_name);
}

TEST(PosixThreads, StackSizeIsTheOneAskedFor) {
  std::size_t stack_size = 0;
  auto thread = platform::default_env().spawn_thread({std::nullopt, 8u << 20}, [&] {
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack_size);
    pthread_attr_destroy(&attributes);
  });
  ASSERT_TRUE(thread);
  (*thread)->join();
  // 8u << 20 is 8 MiB. The 9 MiB upper bound leaves room for the system rounding the size up.
  EXPECT_GE(stack_size, 8u << 20);
  EXPECT_LT(stack_size, 9u << 20);
}

TEST(PosixThreads, UnnamedThreadHasTheDefaultName) {
  std::string seen_name;
  auto thread = platform::default_env().spawn_thread(
      {}, [&] { seen_name = platform::current_thread_name(); });
  ASSERT_TRUE(thread);
  (*thread)->join();
  EXPECT_EQ(seen_name, "<unnamed>");
}

TEST(PosixThreads, ATooLargeStackIsAnError) {
  // Half of SIZE_MAX cannot be had as a stack, so spawn_thread must give an error instead of a
  // thread.
  EXPECT_FALSE(platform::default_env().spawn_thread({std::nullopt, ~std::size_t{0} / 2}, [] {}));
}

TEST(PosixThreadsDeathTest, AnExceptionLeavingTheThreadIsAFatalError) {
  // exit_process(0) would be reached only if join returned, which would fail the expected code
  // 101. The pattern allows any text on the location line but requires the exception's message on
  // its own line.
  EXPECT_EXIT(
      {
        auto thread = platform::default_env().spawn_thread(
            {"loader", std::nullopt}, [] { throw std::runtime_error("watcher broke"); });
        (*thread)->join();
        platform::exit_process(0);
      },
      testing::ExitedWithCode(101), "thread 'loader' panicked at [^\n]*\nwatcher broke\n");
}

TEST(PosixClocks, MonotonicClockNeverGoesBackAndSleepLastsAtLeastItsDuration) {
  auto& env = platform::default_env();
  const auto start = env.monotonic_now();
  env.sleep_for(20ms);
  const auto after = env.monotonic_now();
  EXPECT_GE(after - start, 20ms);
  EXPECT_GE(platform::elapsed_since(env, start), 20ms);
}

TEST(PosixClocks, UnixTimeComesIn100NanosecondStepsNearTheSystemTime) {
  auto& env = platform::default_env();
  const auto before = std::chrono::system_clock::now().time_since_epoch();
  const std::int64_t now = env.unix_time_now_nanoseconds();
  const auto after = std::chrono::system_clock::now().time_since_epoch();
  // The reading is a multiple of 100 ns. The lower bound allows for truncation to 100 ns below the
  // clock reading taken just before.
  EXPECT_EQ(now % 100, 0);
  EXPECT_GE(now, std::chrono::duration_cast<std::chrono::nanoseconds>(before).count() - 100);
  EXPECT_LE(now, std::chrono::duration_cast<std::chrono::nanoseconds>(after).count());
}

// Overrides monotonic_now so that the public now field decides every reading the code under test
// makes.
class StoppedClock : public platform::EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  platform::MonotonicTime monotonic_now() override { return now; }
  platform::MonotonicTime now{};
};

TEST(ElapsedSince, IsNeverNegative) {
  StoppedClock clock(platform::default_env());
  clock.now = 10s;
  // 10 s minus 4 s gives 6 s, and a start at or after now gives zero instead of a negative
  // duration.
  EXPECT_EQ(platform::elapsed_since(clock, 4s), 6s);
  EXPECT_EQ(platform::elapsed_since(clock, 10s), 0s);
  EXPECT_EQ(platform::elapsed_since(clock, 11s), 0s);
}

}  // namespace

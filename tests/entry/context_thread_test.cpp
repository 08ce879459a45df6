/*
 * Checks create_context_on_thread, which runs a context builder on a thread it asks the Env to
 * spawn, waits for it and hands back the built ApplicationContext. ThreadEnv records the options
 * of each spawn request and then spawns for real through the default env, so the tests can check
 * the thread's name and stack size. A death test shows that an exception thrown by the builder
 * ends the process with status 101 and a report naming the failed context creation.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/env.hpp"
#include "platform/fatal.hpp"
#include "src/run_application.hpp"
#include "tests/support/extended_regex.hpp"

namespace {

using test_support::ContainsExtendedRegex;

// Records what the entry asks of the thread it starts.
class ThreadEnv : public platform::EnvWrapper {
 public:
  ThreadEnv() : EnvWrapper(platform::default_env()) {}
  // One entry per spawn_thread call, in call order.
  std::vector<platform::ThreadOptions> requested;

  platform::Result<std::unique_ptr<platform::Thread>> spawn_thread(
      platform::ThreadOptions options, std::function<void()> body) override {
    // The options are recorded before they are moved into the real spawn.
    requested.push_back(options);
    return EnvWrapper::spawn_thread(std::move(options), std::move(body));
  }
};

// Gives a context with exactly one window carrying this label, so the returned record can be told
// apart.
framework::ApplicationContext context_labelled(std::string label) {
  framework::ApplicationContext context;
  context.windows.emplace_back();
  context.windows[0].label = std::move(label);
  return context;
}

TEST(ContextThread, NameHas32CharactersAndStackIs8MiB) {
  // The name has 32 characters, and the failure line has 55 characters ending in a newline.
  EXPECT_EQ(shell::CONTEXT_THREAD_NAME.size(), 32u);
  EXPECT_EQ(shell::CONTEXT_FAILURE_LINE.size(), 55u);
  EXPECT_TRUE(shell::CONTEXT_FAILURE_LINE.ends_with('\n'));

  ThreadEnv env;
  shell::create_context_on_thread(env, [] { return context_labelled("x"); });
  ASSERT_EQ(env.requested.size(), 1u);
  EXPECT_EQ(env.requested[0].name, std::string(shell::CONTEXT_THREAD_NAME));
  // 8 MiB is 8 × 1024 × 1024 = 8388608 bytes.
  EXPECT_EQ(env.requested[0].stack_size, 8u * 1024 * 1024);
}

TEST(ContextThread, BuildsOnAnotherThreadAndHandsTheRecordBack) {
  ThreadEnv env;
  std::thread::id builder_thread;
  std::string builder_name;
  // The builder writes its thread's id and name through references. Reading them here is sound
  // only because the call has joined the thread.
  auto context = shell::create_context_on_thread(env, [&] {
    builder_thread = std::this_thread::get_id();
    builder_name = platform::current_thread_name();
    return context_labelled("built");
  });
  // The record is back and the builder has finished: the thread was joined.
  ASSERT_EQ(context.windows.size(), 1u);
  EXPECT_EQ(context.windows[0].label, "built");
  EXPECT_NE(builder_thread, std::this_thread::get_id());
  EXPECT_EQ(builder_name, shell::CONTEXT_THREAD_NAME);
}

using ContextThreadDeathTest = testing::Test;

// EXPECT_EXIT runs the statement in a child process. The report must hold the exception's text and
// then end with the failure line.
TEST_F(ContextThreadDeathTest, ExceptionInsideTheThreadIsAFatalErrorToo) {
  ThreadEnv env;
  EXPECT_EXIT(
      {
        shell::create_context_on_thread(env, []() -> framework::ApplicationContext {
          throw std::runtime_error("out of luck");
        });
      },
      testing::ExitedWithCode(101),
      ContainsExtendedRegex(
          "out of luck.*creating the generated application context has failed\\.\n$"));
}

}  // namespace

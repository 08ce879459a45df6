// The builder, the build, the ready event and the loop's end, on the testing backend.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "platform/fatal.hpp"
#include "testing_app.hpp"

namespace framework_tests {
namespace {

using framework::testing::RecordedRequest;
using Kind = RecordedRequest::Kind;
using ::testing::ElementsAre;

// The hook sees one create_window request per window entry in list order. The entry built with
// false is neither created nor findable by label.
TEST(ReadyEvent, CreatesTheConfiguredWindowsInListOrderBeforeTheHookRunsOnce) {
  int hook_calls = 0;
  std::vector<RecordedRequest> seen_by_hook;
  // Assigned only after the build returns but before the loop runs; the hook captures it by
  // reference, so it reads the set pointer when it runs.
  framework::testing::TestingBackend* backend = nullptr;
  // Starts true so the test fails unless the hook really ran and overwrote it.
  bool main_found = false, skipped_found = true;
  auto app = build_testing_app(
      context_with({window_entry("main"), window_entry("skipped", false), window_entry("second")}),
      [&](framework::Application& application) -> platform::Status {
        ++hook_calls;
        seen_by_hook = backend->requests();
        main_found = application.find_window_by_label("main").has_value();
        skipped_found = application.find_window_by_label("skipped").has_value();
        // Ending the loop from inside the hook lets run_event_loop_until_end return 0 once the
        // hook returns.
        backend->end_loop(0);
        return {};
      });
  ASSERT_TRUE(app.application);
  backend = app.backend;
  // Windows are created when the loop starts, not by the build.
  EXPECT_TRUE(backend->requests().empty()) << "no window exists after the build";

  // Returns the status given to end_loop.
  EXPECT_EQ(framework::run_event_loop_until_end(*app.application), 0);
  EXPECT_EQ(hook_calls, 1);
  EXPECT_THAT(seen_by_hook, ElementsAre(RecordedRequest{Kind::create_window, "main", ""},
                                        RecordedRequest{Kind::create_window, "second", ""}));
  EXPECT_TRUE(main_found);
  EXPECT_FALSE(skipped_found);
}

TEST(ReadyEvent, WithoutAHookTheWindowsAreCreatedAndTheLoopRuns) {
  auto app = build_testing_app(context_with({window_entry("main")}));
  ASSERT_TRUE(app.application);
  // The end is requested before the loop runs; the loop still creates the windows first and then
  // returns 3.
  app.backend->end_loop(3);
  EXPECT_EQ(framework::run_event_loop_until_end(*app.application), 3);
  EXPECT_THAT(app.backend->requests(),
              ElementsAre(RecordedRequest{Kind::create_window, "main", ""}));
  // Windows start hidden until shown.
  EXPECT_FALSE(app.backend->window_visible("main")) << "created hidden";
  ASSERT_TRUE(app.application->find_window_by_label("main"));
  EXPECT_EQ(app.application->find_window_by_label("main")->label(), "main");
  // Label lookup is case-sensitive.
  EXPECT_FALSE(app.application->find_window_by_label("Main"));
}

TEST(ReadyEvent, ClonedHandlesReferToTheSameWindow) {
  framework::testing::TestingBackend* backend = nullptr;
  auto app = build_testing_app(context_with({window_entry("main")}),
                               [&](framework::Application& application) -> platform::Status {
                                 auto window = *application.find_window_by_label("main");
                                 // A clone shares the original's state, so showing through the
                                 // clone is seen through the original.
                                 auto clone = framework::clone_window_handle(window);
                                 EXPECT_EQ(clone.state(), window.state());
                                 EXPECT_TRUE(framework::show_window(clone));
                                 EXPECT_EQ(framework::query_window_visible(window), true);
                                 backend->end_loop(0);
                                 return {};
                               });
  ASSERT_TRUE(app.application);
  backend = app.backend;
  framework::run_event_loop_until_end(*app.application);
}

struct FatalCase {
  const char* name;
  bool fail_window;
  platform::Status hook_result;
  const char* report;
};

class ReadyEventFatal : public ::testing::TestWithParam<FatalCase> {};

TEST_P(ReadyEventFatal, EndsTheProcessWithStatus101AndTheReport) {
  // The threadsafe style runs the death test in a freshly started process, which gtest needs when
  // the code under test may start threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto& c = GetParam();
  EXPECT_EXIT(
      {
        auto app = build_testing_app(context_with({window_entry("main")}),
                                     [&](framework::Application&) { return c.hook_result; });
        if (c.fail_window) {
          app.backend->fail_window_creation(platform::Error::framework("no display"));
        }
        app.backend->end_loop(0);
        framework::run_event_loop_until_end(*app.application);
      },
      ::testing::ExitedWithCode(101), ::testing::HasSubstr(c.report));
}

// A hook error is reported after the prefix "Failed to setup app: error encountered during setup
// hook:", and a system error adds its code, as in "(os error 5)". A window creation failure gets
// only "Failed to setup app:" before its text.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadyEventFatal,
    ::testing::Values(
        FatalCase{"HookError", false,
                  platform::fail(platform::Error::message("Main window missing")),
                  "Failed to setup app: error encountered during setup hook: Main window missing"},
        FatalCase{
            "HookSystemError", false, platform::fail(platform::Error::system("Access denied", 5)),
            "Failed to setup app: error encountered during setup hook: Access denied (os error "
            "5)"},
        FatalCase{"WindowCreationError", true, platform::Status(),
                  "Failed to setup app: no display"}),
    [](const auto& info) { return std::string(info.param.name); });

// The hook would write "hook ran" to standard error, so its absence from the output shows the
// failed window creation ended the process before the hook.
TEST(ReadyEvent, AFailedWindowCreationNeverRunsTheHook) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto app = build_testing_app(context_with({window_entry("main")}),
                                     [](framework::Application&) -> platform::Status {
                                       platform::write_standard_error("hook ran\n");
                                       return {};
                                     });
        app.backend->fail_window_creation(platform::Error::framework("no display"));
        framework::run_event_loop_until_end(*app.application);
      },
      ::testing::ExitedWithCode(101), ::testing::Not(::testing::HasSubstr("hook ran")));
}

TEST(EventLoop, RunEventLoopEndsTheProcessWithTheLoopsStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // run_event_loop takes the application and ends the process with the loop's status, here 7,
  // instead of returning.
  EXPECT_EXIT(
      {
        auto app = build_testing_app(context_with({window_entry("main")}));
        app.backend->end_loop(7);
        framework::run_event_loop(std::move(app.application));
      },
      ::testing::ExitedWithCode(7), "");
}

// A backend whose initialise always fails with the given error, so that build_application fails.
class FailingBackend : public framework::testing::TestingBackend {
 public:
  explicit FailingBackend(platform::Error error) : error_(std::move(error)) {}
  platform::Status initialise(framework::BackendSetup) override { return platform::fail(error_); }

 private:
  platform::Error error_;
};

TEST(BuildApplication, ABackendThatCannotStartGivesAFrameworkError) {
  // Even a system-kind error from the backend comes back as a framework-kind error, while its
  // display text is kept.
  for (auto error : {platform::Error::framework("cannot open display"),
                     platform::Error::system("No such file or directory", 2)}) {
    auto built = framework::build_application(framework::new_application_builder(),
                                              context_with({window_entry("main")}), null_env(),
                                              std::make_unique<FailingBackend>(error));
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().kind(), platform::ErrorKind::framework);
    EXPECT_EQ(built.error().display(), error.display());
  }
  // A null backend also fails the build with a framework error.
  auto without = framework::build_application(framework::new_application_builder(),
                                              context_with({}), null_env(), nullptr);
  ASSERT_FALSE(without);
  EXPECT_EQ(without.error().kind(), platform::ErrorKind::framework);
}

// Each build draws a new invoke key of 32 lowercase hex characters; five builds give five distinct
// keys.
TEST(BuildApplication, EveryBuilderDrawsAFreshInvokeKey) {
  std::set<std::string> keys;
  for (int i = 0; i < 5; ++i) {
    auto app = build_testing_app(context_with({}));
    ASSERT_TRUE(app.application);
    auto key = app.backend->invoke_key();
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), 5u);
}

TEST(BuildApplication, TheApplicationKeepsTheContextAndResolvesItsFolders) {
  auto app = build_testing_app(context_with({window_entry("main")}));
  ASSERT_TRUE(app.application);
  EXPECT_EQ(app.application->context().identity.identifier, "com.example.framework-tests");
  // Compared by address: the application keeps a reference to the env it was given, not a copy.
  EXPECT_EQ(&app.application->env(), static_cast<platform::Env*>(&null_env()));
  // On the testing backend the data folder does not resolve and fails with "unknown path".
  auto folder = app.application->path_resolver().data_folder();
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), platform::Error::framework("unknown path"));
}

}  // namespace
}  // namespace framework_tests

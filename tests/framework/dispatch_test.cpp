// The dispatch rule for window requests: at once on the window thread, queued in order from other
// threads (and held back while the setup hook runs), refused once the loop has ended.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "testing_app.hpp"

namespace framework_tests {
namespace {

using framework::testing::RecordedRequest;
using Kind = RecordedRequest::Kind;
using ::testing::ElementsAre;

// Used only with well-formed literals, so the parse result is dereferenced directly.
framework::Url url(std::string_view text) {
  return *framework::parse_url(text);
}

// Drops the window creation records so checks see only the requests the test itself made.
std::vector<RecordedRequest> without_creation(std::vector<RecordedRequest> requests) {
  std::erase_if(requests, [](const auto& r) { return r.kind == Kind::create_window; });
  return requests;
}

// On the window thread each request is carried out before its call returns, so the backend's
// record already holds it.
TEST(Dispatch, OnTheWindowThreadARequestIsCarriedOutBeforeTheCallReturns) {
  framework::testing::TestingBackend* backend = nullptr;
  std::vector<std::vector<RecordedRequest>> after_each;
  platform::Status show;
  auto app = build_testing_app(
      context_with({window_entry("main")}), [&](framework::Application& application) {
        auto window = *application.find_window_by_label("main");
        EXPECT_TRUE(framework::navigate_window(window, url("http://localhost:8091/index.html")));
        after_each.push_back(without_creation(backend->requests()));
        // Answered directly on the window thread; the window is still hidden.
        EXPECT_EQ(framework::query_window_visible(window), false);
        // Makes the backend's next show fail, to prove the caller receives that outcome rather
        // than a plain success.
        backend->set_show_result(platform::fail(platform::Error::framework("show refused")));
        show = framework::show_window(window);
        after_each.push_back(without_creation(backend->requests()));
        backend->end_loop(0);
        return platform::Status();
      });
  backend = app.backend;
  framework::run_event_loop_until_end(*app.application);
  ASSERT_EQ(after_each.size(), 2u);
  EXPECT_THAT(after_each[0], ElementsAre(RecordedRequest{Kind::navigate, "main",
                                                         "http://localhost:8091/index.html"}));
  // back() because the earlier navigate is still in the record.
  EXPECT_EQ(after_each[1].back(), (RecordedRequest{Kind::show, "main", ""}));
  ASSERT_FALSE(show) << "the window thread gets the request's own outcome";
  EXPECT_EQ(show.error().text(), "show refused");
}

// A call from another thread only queues the request and returns success. The hook can therefore
// join that thread without waiting on the window thread, and the queued work runs after the hook
// returns.
TEST(Dispatch, ARequestFromAnotherThreadWhileTheHookRunsIsCarriedOutOnlyAfterTheHookReturns) {
  framework::testing::TestingBackend* backend = nullptr;
  std::vector<RecordedRequest> when_hook_returned;
  std::thread::id window_thread, callback_thread;
  auto app = build_testing_app(
      context_with({window_entry("main")}), [&](framework::Application& application) {
        window_thread = std::this_thread::get_id();
        auto window = *application.find_window_by_label("main");
        std::thread other([&, window] {
          // Returns once queued; the window thread is busy in this hook.
          EXPECT_TRUE(framework::navigate_window(window, url("http://localhost:8092/")));
          EXPECT_TRUE(framework::evaluate_script_with_callback(window, "probe()", [&](std::string) {
            callback_thread = std::this_thread::get_id();
            // Ending the loop from the callback keeps it running until the script has been
            // answered.
            backend->end_loop(0);
          }));
        });
        other.join();
        when_hook_returned = without_creation(backend->requests());
        return platform::Status();
      });
  backend = app.backend;
  EXPECT_EQ(framework::run_event_loop_until_end(*app.application), 0);
  // Nothing queued from the other thread ran while the hook held the window thread.
  EXPECT_TRUE(when_hook_returned.empty());
  EXPECT_THAT(without_creation(backend->requests()),
              ElementsAre(RecordedRequest{Kind::navigate, "main", "http://localhost:8092/"},
                          RecordedRequest{Kind::evaluate_with_callback, "main", "probe()"}));
  // The callback runs on the window thread, not the thread that queued it.
  EXPECT_EQ(callback_thread, window_thread) << "callbacks run on the window thread";
}

TEST(Dispatch, RequestsFromOtherThreadsKeepTheirOrder) {
  framework::testing::TestingBackend* backend = nullptr;
  std::vector<RecordedRequest> expected;
  // Declared outside the hook because the hook returns while the sender is still queueing; it is
  // joined after the loop ends.
  std::thread sender;
  auto app = build_testing_app(
      context_with({window_entry("main")}), [&](framework::Application& application) {
        auto window = *application.find_window_by_label("main");
        // Queued partly while the hook runs and partly while the loop carries them out.
        sender = std::thread([&, window] {
          for (int i = 0; i < 200; ++i) {
            auto n = std::to_string(i);
            auto port = std::to_string(1000 + i);
            // Cycles through four kinds. For example, i = 4 navigates to port 1004, i = 5
            // evaluates "s5", i = 6 shows and i = 7 focuses.
            switch (i % 4) {
              case 0:
                EXPECT_TRUE(
                    framework::navigate_window(window, url("http://localhost:" + port + "/")));
                // Only the sender writes expected, and it is read only after the join.
                expected.push_back({Kind::navigate, "main", "http://localhost:" + port + "/"});
                break;
              case 1:
                EXPECT_TRUE(framework::evaluate_script(window, "s" + n));
                expected.push_back({Kind::evaluate, "main", "s" + n});
                break;
              case 2:
                EXPECT_TRUE(framework::show_window(window));
                expected.push_back({Kind::show, "main", ""});
                break;
              default:
                EXPECT_TRUE(framework::focus_window(window));
                expected.push_back({Kind::focus, "main", ""});
            }
          }
          // The last request ends the loop from its callback, so every earlier request has been
          // carried out by then.
          EXPECT_TRUE(framework::evaluate_script_with_callback(
              window, "last", [&](std::string) { backend->end_loop(0); }));
          expected.push_back({Kind::evaluate_with_callback, "main", "last"});
        });
        return platform::Status();
      });
  backend = app.backend;
  EXPECT_EQ(framework::run_event_loop_until_end(*app.application), 0);
  sender.join();
  EXPECT_EQ(without_creation(backend->requests()), expected);
}

TEST(Dispatch, AScriptCallbackIsCalledOnceWithTheResultText) {
  framework::testing::TestingBackend* backend = nullptr;
  std::vector<std::string> results;
  auto app = build_testing_app(
      context_with({window_entry("main")}), [&](framework::Application& application) {
        auto window = *application.find_window_by_label("main");
        auto record = [&](std::string text) { results.push_back(std::move(text)); };
        EXPECT_TRUE(framework::evaluate_script_with_callback(window, "default", record));
        // Window-thread requests run at once, so the first script was already answered with the
        // default "null" before this responder is installed.
        backend->set_script_responder([](const std::string& script) -> std::optional<std::string> {
          return "{\"script\":\"" + script + "\"}";
        });
        EXPECT_TRUE(framework::evaluate_script_with_callback(window, "given", record));
        backend->end_loop(0);
        return platform::Status();
      });
  backend = app.backend;
  framework::run_event_loop_until_end(*app.application);
  EXPECT_THAT(results, ElementsAre("null", "{\"script\":\"given\"}"));
}

TEST(Dispatch, AnUnansweredScriptCallbackIsReleasedUncalledAtLoopEnd) {
  framework::testing::TestingBackend* backend = nullptr;
  // The token is moved into the callback; once the weak pointer expires, the callback object
  // itself has been destroyed.
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watched = token;
  bool called = false;
  std::size_t pending_in_loop = 0;
  auto app = build_testing_app(
      context_with({window_entry("main")}), [&](framework::Application& application) {
        // A responder returning nullopt never answers, so the callback stays pending.
        backend->set_script_responder([](const std::string&) { return std::nullopt; });
        auto window = *application.find_window_by_label("main");
        EXPECT_TRUE(framework::evaluate_script_with_callback(
            window, "never", [&called, token = std::move(token)](std::string) { called = true; }));
        pending_in_loop = backend->pending_callbacks();
        backend->end_loop(0);
        return platform::Status();
      });
  backend = app.backend;
  framework::run_event_loop_until_end(*app.application);
  // The callback was pending while the loop ran; at loop end it was released without being called,
  // leaving none pending.
  EXPECT_EQ(pending_in_loop, 1u);
  EXPECT_FALSE(called);
  EXPECT_TRUE(watched.expired());
  EXPECT_EQ(backend->pending_callbacks(), 0u);
}

// A visibility query from another thread blocks until the window thread answers, and it returns
// the backend's outcome, errors included.
TEST(Dispatch, AVisibilityQueryFromAnotherThreadWaitsForTheWindowThreadsAnswer) {
  framework::testing::TestingBackend* backend = nullptr;
  std::vector<platform::Result<bool>> answers;
  std::thread asker;
  auto app = build_testing_app(
      context_with({window_entry("main")}), [&](framework::Application& application) {
        auto window = *application.find_window_by_label("main");
        asker = std::thread([&, window] {
          answers.push_back(framework::query_window_visible(window));
          EXPECT_TRUE(framework::show_window(window));
          answers.push_back(framework::query_window_visible(window));
          // Makes the following query fail, so the asker receives that error rather than a value.
          backend->set_visible_result(platform::fail(platform::Error::framework("no answer")));
          answers.push_back(framework::query_window_visible(window));
          backend->end_loop(0);
        });
        return platform::Status();
      });
  backend = app.backend;
  framework::run_event_loop_until_end(*app.application);
  asker.join();
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0], false);
  EXPECT_EQ(answers[1], true);
  ASSERT_FALSE(answers[2]);
  EXPECT_EQ(answers[2].error().text(), "no answer");
}

// Once the loop has ended, every request fails with a framework-kind error on any thread, nothing
// reaches the backend and no callback is called.
TEST(Dispatch, EveryRequestIsRefusedWithASendErrorOnceTheLoopHasEnded) {
  auto app = build_testing_app(context_with({window_entry("main")}));
  app.backend->end_loop(0);
  framework::run_event_loop_until_end(*app.application);
  auto window = *app.application->find_window_by_label("main");
  auto before = app.backend->requests();
  bool called = false;

  auto check_all = [&] {
    std::vector<platform::Status> outcomes{
        framework::navigate_window(window, url("http://localhost:8091/")),
        framework::evaluate_script(window, "x"),
        framework::evaluate_script_with_callback(window, "x", [&](std::string) { called = true; }),
        framework::show_window(window), framework::focus_window(window)};
    for (const auto& outcome : outcomes) {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().kind(), platform::ErrorKind::framework);
    }
    auto visible = framework::query_window_visible(window);
    ASSERT_FALSE(visible);
    EXPECT_EQ(visible.error().kind(), platform::ErrorKind::framework);
  };
  // The same checks run on the window thread and then on a fresh thread, because the two threads
  // take different dispatch paths.
  check_all();                    // the window thread
  std::thread(check_all).join();  // another thread
  EXPECT_FALSE(called);
  EXPECT_EQ(app.backend->requests(), before) << "nothing was carried out";
}

}  // namespace
}  // namespace framework_tests

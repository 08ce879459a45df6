/*
 * Tests the loading watcher against a testing backend driven by a fake clock. WatcherRun builds an
 * application whose setup hook starts the watcher on the main window and lets a Responder answer
 * each evaluated script. It then runs the event loop and waits for the watcher thread to end. The
 * tests cover a page that turns ready, which the probe callback reveals, and a page that never
 * does, which times out at 30 s. They assert on recorded backend requests and their order, on the
 * fake env's writes, and on the diagnostics file. The parameterised timeout cases and the race
 * test pin down behaviour at the 30 s boundary.
 */
#include "src/loading_watcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "src/page_contract.hpp"
#include "src/startup_diagnostics.hpp"
#include "tests/reveal/reveal_fixture.hpp"

namespace {

using framework::testing::RecordedRequest;
using framework::testing::TestingBackend;
using Kind = RecordedRequest::Kind;
using namespace reveal_test;
using namespace std::chrono_literals;

// A probe answer the watcher treats as ready. The non-probe scripts in these tests get "null"
// instead.
constexpr std::string_view READY_RESULT =
    R"({"path":"/index.html","ready":true,"state":"ready","appearance":"light"})";

std::string hidden_record() {
  return std::string(shell::HIDDEN_UNTIL_READY_RECORD);
}
std::string timeout_record() {
  return std::string(shell::LOADING_TIMEOUT_RECORD);
}

bool is_probe(const std::string& script) {
  return script == shell::PAGE_PROBE_SCRIPT;
}

// Keeps only the written text, in write order, so whole write sequences can be compared.
std::vector<std::string> written_data(const FakeClockEnv& env) {
  std::vector<std::string> data;
  for (const Write& write : env.writes()) data.push_back(write.data);
  return data;
}

int error_script_count(const TestingBackend& backend) {
  int count = 0;
  for (const RecordedRequest& request : requests_of(backend, Kind::evaluate)) {
    if (request.detail == shell::LOADING_ERROR_SCRIPT) ++count;
  }
  return count;
}

// Positions in the whole request list, so that the order of different kinds can be checked.
std::ptrdiff_t position_of(const TestingBackend& backend, Kind kind, std::string_view detail = {}) {
  // Returns the first match over all kinds, or -1 when nothing matches. An empty detail matches
  // any request of the kind.
  std::vector<RecordedRequest> all = backend.requests();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].kind == kind && (detail.empty() || all[i].detail == detail)) {
      return static_cast<std::ptrdiff_t>(i);
    }
  }
  return -1;
}

// One start of the watcher on a testing application's main window, run until the watcher ended.
struct WatcherRun {
  FakeClockEnv env;
  TemporaryFolder folder;
  // Declared after folder, so the folder exists when this path is built from it.
  std::string diagnostics = folder / "desktop-startup.json";
  BuiltApplication app;
  int loop_status = -1;

  void run(Responder responder, std::function<void(TestingBackend&)> configure = {}) {
    app = build_test_application(
        env,
        [&](framework::Application& application, TestingBackend& backend) -> platform::Status {
          std::optional<framework::WebviewWindow> window = application.find_window_by_label("main");
          if (!window) return platform::fail(platform::Error::message("no main window"));
          // Attaching the env to the backend lets the fake clock see the window's requests before
          // the watcher starts using them.
          env.attach(*window, &backend);
          shell::start_loading_watcher(env, *window, diagnostics);
          return {};
        },
        [&](TestingBackend& backend) {
          set_responder(backend, responder);
          if (configure) configure(backend);
        });
    loop_status = framework::run_event_loop_until_end(*app.application);
    // A fatal failure here returns only from run, so callers inside a loop check HasFatalFailure.
    ASSERT_TRUE(env.wait_for_watcher_end()) << "the watcher thread did not end";
  }
  TestingBackend& backend() { return *app.backend; }
};

TEST(LoadingWatcher, PageReadyAfterTwoSecondsIsRevealedByTheCallbackAndTheWatcherWritesNothing) {
  WatcherRun run;
  run.run([&](const std::string& script) -> std::optional<std::string> {
    // Ready only once the fake clock reaches 2 s. Every earlier probe answers "null".
    if (is_probe(script) && run.env.elapsed() >= 2s) return std::string(READY_RESULT);
    return "null";
  });

  // Probes at 0.0, 0.1, ... 2.0 s; the watcher notices the claimed flag at its next pass.
  EXPECT_EQ(probe_count(run.backend()), 21);
  // There is one sleep after each of the 21 probes, the last one before the pass that finds the
  // callback's claim.
  EXPECT_EQ(run.env.sleeps(), 21);
  EXPECT_EQ(error_script_count(run.backend()), 0);
  EXPECT_EQ(requests_of(run.backend(), Kind::show).size(), 1u);
  EXPECT_EQ(requests_of(run.backend(), Kind::focus).size(), 1u);
  // Visibility is queried before show, which is how windowInitiallyVisible comes out false.
  EXPECT_LT(position_of(run.backend(), Kind::query_visible),
            position_of(run.backend(), Kind::show));
  EXPECT_LT(position_of(run.backend(), Kind::show), position_of(run.backend(), Kind::focus));
  EXPECT_TRUE(run.backend().window_visible("main"));
  // millisecondsUntilReveal is 2000 because the reveal happens on the fake clock's 2 s probe.
  std::string shown =
      R"({"appearance":"light","millisecondsUntilReveal":2000,"page":"/index.html",)"
      R"("phase":"shown-ready","showSucceeded":true,"state":"ready",)"
      R"("visibleBeforeReady":false,"windowInitiallyVisible":false})";
  EXPECT_EQ(written_data(run.env), (std::vector<std::string>{hidden_record(), shown}));
  EXPECT_EQ(read_file(run.diagnostics), shown);
}

TEST(LoadingWatcher, FirstRecordIsWrittenBeforeTheFirstProbe) {
  WatcherRun run;
  std::atomic<bool> hidden_before_probe{false};
  std::atomic<bool> probed{false};
  run.run([&](const std::string& script) -> std::optional<std::string> {
    // exchange makes only the first probe take the snapshot.
    if (is_probe(script) && !probed.exchange(true)) {
      // The file is read while the probe is being answered, so it shows what was written before
      // any probe.
      hidden_before_probe = read_file(run.diagnostics) == hidden_record();
    }
    return std::string(READY_RESULT);
  });
  EXPECT_TRUE(hidden_before_probe);
  EXPECT_EQ(probe_count(run.backend()), 1);
  EXPECT_EQ(run.env.writes().front().path, run.diagnostics);
}

// steps sets the fake clock's advance for each sleep in turn, and probes is the expected number of
// probe requests.
struct TimeoutCase {
  const char* name;
  std::vector<std::chrono::nanoseconds> steps;  // clock steps, one per sleep; then 100 ms each
  int probes;
};

void PrintTo(const TimeoutCase& c, std::ostream* os) {
  *os << c.name;
}

class LoadingTimeout : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(LoadingTimeout, FirstPassAtOrAfterThirtySecondsShowsTheLoadingError) {
  WatcherRun run;
  run.env.steps = GetParam().steps;
  run.run([](const std::string&) { return "null"; });

  EXPECT_EQ(probe_count(run.backend()), GetParam().probes);
  EXPECT_EQ(error_script_count(run.backend()), 1);
  ASSERT_EQ(requests_of(run.backend(), Kind::show).size(), 1u);
  EXPECT_LT(position_of(run.backend(), Kind::evaluate, shell::LOADING_ERROR_SCRIPT),
            position_of(run.backend(), Kind::show));
  EXPECT_TRUE(requests_of(run.backend(), Kind::focus).empty());
  EXPECT_TRUE(requests_of(run.backend(), Kind::query_visible).empty());
  EXPECT_TRUE(run.backend().window_visible("main"));
  EXPECT_EQ(written_data(run.env), (std::vector<std::string>{hidden_record(), timeout_record()}));
  std::string file = read_file(run.diagnostics);
  EXPECT_EQ(file.size(), 58u);
  EXPECT_EQ(file, timeout_record());
}

// Traces: with no steps, probes run at 0, 0.1, and so on up to 29.9 s, which is 300 probes, and
// the pass at 30 s times out without probing. With {29999ms, 1ms}, probes run at 0 and 29.999 s,
// and the pass at 30 s times out, giving 2 probes. With {30s}, only the probe at 0 runs.
INSTANTIATE_TEST_SUITE_P(
    Passes, LoadingTimeout,
    ::testing::Values(TimeoutCase{"every_100ms", {}, 300},
                      TimeoutCase{"pass_at_29_999s_still_probes", {29999ms, 1ms}, 2},
                      TimeoutCase{"last_nanosecond_still_probes", {30s - 1ns, 1ns}, 2},
                      TimeoutCase{"pass_at_exactly_30s", {30s}, 1},
                      TimeoutCase{"pass_after_30s", {31s}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LoadingWatcher, ReadyResultAfterTheTimeOutChangesNothing) {
  WatcherRun run;
  // The first probe's answer is held until the time-out record exists, so the watcher must get
  // past it without that answer.
  run.env.lockstep = false;
  std::atomic<int> probes_answered{0};
  std::atomic<bool> late_answer_given{false};
  run.run([&](const std::string& script) -> std::optional<std::string> {
    // Only the first probe gets the late ready answer, and later probes get "null".
    if (!is_probe(script) || probes_answered++ > 0) return "null";
    // The first probe's answer is held back until the time-out step has been taken.
    if (!run.env.wait_for_write(timeout_record())) return "null";
    late_answer_given = true;
    return std::string(READY_RESULT);
  });

  // Proves that a ready result really arrived after the time-out, so the checks below test its
  // having no effect.
  EXPECT_TRUE(late_answer_given);
  EXPECT_EQ(error_script_count(run.backend()), 1);
  EXPECT_EQ(requests_of(run.backend(), Kind::show).size(), 1u);
  EXPECT_TRUE(requests_of(run.backend(), Kind::focus).empty());
  EXPECT_TRUE(requests_of(run.backend(), Kind::query_visible).empty());
  EXPECT_EQ(written_data(run.env), (std::vector<std::string>{hidden_record(), timeout_record()}));
  EXPECT_EQ(read_file(run.diagnostics), timeout_record());
}

// The page turns ready just as the 30 s run out: the callback's claim on the window thread and
// the watcher's claim race each other, and exactly one of them acts. The watcher's last step to
// 30 s waits until the window thread has begun to answer the probe of 29.9 s, and the answer is
// held back a little longer on each attempt, so that the two claims meet in every order.
TEST(LoadingWatcherRace, ReadyAtTheTimeOutGivesExactlyOneOutcome) {
  int revealed_by_page = 0;
  int timed_out = 0;
  // The spin varies from 0 to 7800 increments over each 40 attempts (attempt 41 spins 200), which
  // shifts when the callback claims relative to the watcher.
  for (int attempt = 0; attempt < 400; ++attempt) {
    WatcherRun run;
    run.env.steps = {29800ms};  // passes at 0, 29.8, 29.9 and 30 s
    run.env.lockstep_until = 29900ms;
    std::mutex mutex;
    std::condition_variable answering_changed;
    bool answering = false;
    // At sleeps from 29.9 s on, the watcher blocks until the window thread starts answering the
    // 29.9 s probe, or until WAIT_LIMIT.
    run.env.on_sleep = [&](std::chrono::nanoseconds elapsed) {
      if (elapsed < 29900ms) return;
      std::unique_lock lock(mutex);
      answering_changed.wait_for(lock, WAIT_LIMIT, [&] { return answering; });
    };
    run.run([&](const std::string& script) -> std::optional<std::string> {
      if (!is_probe(script) || run.env.elapsed() < 29900ms) return "null";
      {
        std::lock_guard lock(mutex);
        answering = true;
      }
      answering_changed.notify_all();
      std::atomic<int> spin{0};
      // The relaxed atomic keeps the empty loop from being optimised away.
      while (spin.fetch_add(1, std::memory_order_relaxed) < (attempt % 40) * 200) {
      }
      return std::string(READY_RESULT);
    });
    // Stops the loop after a fatal assertion inside run.
    if (HasFatalFailure()) return;

    std::size_t shows = requests_of(run.backend(), Kind::show).size();
    std::size_t focuses = requests_of(run.backend(), Kind::focus).size();
    int error_scripts = error_script_count(run.backend());
    std::vector<std::string> written = written_data(run.env);
    std::string file = read_file(run.diagnostics);
    // Either outcome shows the window once and writes exactly two records.
    ASSERT_EQ(shows, 1u) << "attempt " << attempt;
    ASSERT_EQ(written.size(), 2u) << "attempt " << attempt;
    // The file's final record decides which claim won, and the remaining checks follow that
    // branch.
    if (file == timeout_record()) {
      ++timed_out;
      ASSERT_EQ(error_scripts, 1) << "attempt " << attempt;
      ASSERT_EQ(focuses, 0u) << "attempt " << attempt;
    } else {
      ++revealed_by_page;
      ASSERT_NE(file.find(R"("phase":"shown-ready")"), std::string::npos) << file;
      ASSERT_EQ(error_scripts, 0) << "attempt " << attempt;
      ASSERT_EQ(focuses, 1u) << "attempt " << attempt;
    }
  }
  // Puts the two counts in the test's XML output.
  RecordProperty("revealed_by_page", revealed_by_page);
  RecordProperty("timed_out", timed_out);
  // Both claims must have won at least once, or the attempts never made them meet.
  EXPECT_GT(revealed_by_page, 0);
  EXPECT_GT(timed_out, 0);
}

}  // namespace

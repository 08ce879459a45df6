/*
 * Checks the callback that shell::make_probe_callback builds for a shell::LoadingWatcher: which
 * probe results reveal a hidden main window, what record the diagnostics file then holds, and what
 * a second result, an already-set revealed flag, a failed show, a failed visibility query or a
 * failed write change. Every test goes through CallbackRun. It starts a testing application,
 * builds the watcher inside the setup hook, moves the fake clock by the chosen delay, hands the
 * results to the callback in order and then ends the event loop. The file's text is compared byte
 * for byte with shown_record or dark_ready.
 */
#include "src/reveal_on_ready.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "tests/reveal/reveal_fixture.hpp"

namespace {

using framework::testing::TestingBackend;
using Kind = framework::testing::RecordedRequest::Kind;
using namespace reveal_test;
using namespace std::chrono_literals;

// Results handed to the callback of one watcher on a hidden main window, `after` its start.
struct CallbackRun {
  // The watcher's start time and the moment of reveal are both read from this clock, so the
  // recorded milliseconds depend only on `after`.
  FakeClockEnv env;
  TemporaryFolder folder;
  // Lies inside the temporary folder, so the file starts absent and written() reports only what
  // this run wrote.
  std::string diagnostics = folder / "desktop-startup.json";
  BuiltApplication app;
  // Copied from the watcher's shared flag inside the hook, because the watcher lives only as long
  // as the hook's lambda.
  bool revealed = false;

  // The default delay of 1234500000 ns is 1234.5 ms, which a record shows as 1234, the value
  // shown_record and dark_ready expect.
  void deliver(std::vector<std::string> results, std::chrono::nanoseconds after = 1234500000ns,
               std::function<void(TestingBackend&)> configure = {}, bool already_revealed = false) {
    app = build_test_application(
        env,
        [&](framework::Application& application, TestingBackend& backend) -> platform::Status {
          // The flag is a shared atomic handed in from outside, so a test can start with it
          // already set, as the claimed-flag test does.
          shell::LoadingWatcher watcher{*application.find_window_by_label("main"), diagnostics,
                                        env.monotonic_now(),
                                        std::make_shared<std::atomic<bool>>(already_revealed)};
          // Advancing after the watcher takes its start time and before any result arrives makes
          // the elapsed time seen at reveal exactly `after`.
          env.advance(after);
          for (std::string& result : results) {
            // A fresh callback is made for each result on the same watcher, so the once-only
            // reveal checked by the second-result test cannot rest on state held in one callback.
            shell::make_probe_callback(env, watcher)(std::move(result));
          }
          // Read while the watcher still exists; after the hook returns only this copy remains.
          revealed = watcher.revealed->load();
          // Ending the loop with code 0 inside the hook is what lets run_event_loop_until_end
          // return below.
          backend.end_loop(0);
          return {};
        },
        configure);
    // Blocks until the hook has run; afterwards the outcome is in `revealed`, in the backend's
    // recorded requests and in the file.
    framework::run_event_loop_until_end(*app.application);
  }
  TestingBackend& backend() { return *app.backend; }
  // Counts the requests of one kind that the testing backend recorded, such as show, focus or
  // query_visible.
  std::size_t count(Kind kind) { return requests_of(backend(), kind).size(); }
  bool written() { return std::filesystem::exists(diagnostics); }
};

// The "shown-ready" record as the file must hold it: compact, keys in ascending byte order; the
// page's three values are given as the compact JSON they are written as.
std::string shown_record(std::string_view appearance, std::string_view page, std::string_view state,
                         std::uint64_t milliseconds = 1234, bool visible_before = false,
                         bool show_succeeded = true) {
  // Keys follow ascending byte order: appearance, millisecondsUntilReveal, page, phase,
  // showSucceeded, state, visibleBeforeReady, windowInitiallyVisible, the last always false.
  auto boolean = [](bool value) { return std::string(value ? "true" : "false"); };
  // The page values are pasted in verbatim, so callers pass JSON text: R"("dark")" with its quotes
  // for a string, "null" for an absent member.
  return std::string(R"({"appearance":)") + std::string(appearance) +
         R"(,"millisecondsUntilReveal":)" + std::to_string(milliseconds) + R"(,"page":)" +
         std::string(page) + R"(,"phase":"shown-ready","showSucceeded":)" +
         boolean(show_succeeded) + R"(,"state":)" + std::string(state) +
         R"(,"visibleBeforeReady":)" + boolean(visible_before) +
         R"(,"windowInitiallyVisible":false})";
}

// A ready page's result as a plain JSON object.
constexpr std::string_view READY_OBJECT =
    R"({"path":"/index.html","ready":true,"state":"ready","appearance":"dark"})";
// The same object wrapped once more as a JSON string; the cases expect it to reveal just as the
// plain object does.
constexpr std::string_view READY_IN_STRING =
    R"("{\"path\":\"/index.html\",\"ready\":true,\"state\":\"ready\",\"appearance\":\"dark\"}")";
// Wrapped twice as a string; the cases expect no reveal, so only one level of wrapping is
// unpacked.
constexpr std::string_view READY_IN_STRING_IN_STRING =
    R"("\"{\\\"path\\\":\\\"/index.html\\\",\\\"ready\\\":true}\"")";

struct ResultCase {
  const char* name;
  std::string result;
  std::string record;  // empty: no reveal
};

// Lets GoogleTest name a failing case instead of dumping its bytes.
void PrintTo(const ResultCase& c, std::ostream* os) {
  *os << c.name;
}

class ProbeResult : public ::testing::TestWithParam<ResultCase> {};

// A case without a record must leave everything untouched: no show, no visibility query, a hidden
// window and no file. A case with one must show and focus once, leave the window visible and write
// exactly that record.
TEST_P(ProbeResult, RevealsOnlyWhenReadyIsTheBooleanTrue) {
  CallbackRun run;
  run.deliver({GetParam().result});
  if (GetParam().record.empty()) {
    EXPECT_FALSE(run.revealed);
    EXPECT_EQ(run.count(Kind::show), 0u);
    // A result that does not reveal must not even ask whether the window is visible.
    EXPECT_EQ(run.count(Kind::query_visible), 0u);
    EXPECT_FALSE(run.backend().window_visible("main"));
    EXPECT_FALSE(run.written());
  } else {
    EXPECT_TRUE(run.revealed);
    EXPECT_EQ(run.count(Kind::show), 1u);
    EXPECT_EQ(run.count(Kind::focus), 1u);
    EXPECT_TRUE(run.backend().window_visible("main"));
    EXPECT_EQ(read_file(run.diagnostics), GetParam().record);
  }
}

// The record for READY_OBJECT at the default delay: its appearance, path and state copied, 1234
// ms, the window hidden before and the show successful.
const std::string dark_ready =
    R"({"appearance":"dark","millisecondsUntilReveal":1234,"page":"/index.html",)"
    R"("phase":"shown-ready","showSucceeded":true,"state":"ready",)"
    R"("visibleBeforeReady":false,"windowInitiallyVisible":false})";

// "ready" must be the JSON boolean true: a string, the number 1, false, null or a missing member
// all fail, as do a top-level array, unparsable or empty text and a leading byte-order mark. White
// space around the object is accepted. Missing path, state and appearance become null, while
// present ones keep their JSON type, so path 7 stays a number and an empty appearance stays "".
INSTANTIATE_TEST_SUITE_P(
    Texts, ProbeResult,
    ::testing::Values(
        ResultCase{"null", "null", ""},
        ResultCase{"ready_object", std::string(READY_OBJECT), dark_ready},
        ResultCase{"ready_object_in_a_string", std::string(READY_IN_STRING), dark_ready},
        ResultCase{"string_in_a_string", std::string(READY_IN_STRING_IN_STRING), ""},
        ResultCase{"ready_as_text", R"({"path":"/index.html","ready":"true"})", ""},
        ResultCase{"ready_as_number", R"({"path":"/index.html","ready":1})", ""},
        ResultCase{"ready_false", R"({"path":"/index.html","ready":false,"state":"loading"})", ""},
        ResultCase{"ready_null", R"({"ready":null})", ""},
        ResultCase{"no_ready_member", R"({"path":"/index.html","state":"ready"})", ""},
        ResultCase{"array", R"([{"ready":true}])", ""}, ResultCase{"not_json", "{ready:true}", ""},
        ResultCase{"empty", "", ""},
        ResultCase{"byte_order_mark", "\xEF\xBB\xBF{\"ready\":true}", ""},
        ResultCase{"members_missing_give_null", R"({"ready":true})",
                   shown_record("null", "null", "null")},
        ResultCase{"white_space_around", " \n{\"ready\":true,\"state\":\"error\"}\t",
                   shown_record("null", "null", R"("error")")},
        ResultCase{"members_copied_as_sent",
                   R"({"ready":true,"path":7,"state":"say \"hi\"\n","appearance":""})",
                   shown_record(R"("")", "7", R"("say \"hi\"\n")")},
        // Copying and writing such a state would exhaust the stack: it is no JSON of ours.
        ResultCase{
            "state_nested_100000_levels_deep",
            R"({"ready":true,"state":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
            ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A page's strings may hold lone surrogates, which UTF-8 cannot: a ready page is revealed at once
// all the same, and the record holds U+FFFD in their place.
TEST(RevealOnReady, ALoneSurrogateInAPageValueIsRecordedAsTheReplacementCharacter) {
  // The first case puts lone surrogates straight into the object; the second puts them inside a
  // string-wrapped object. There a proper high-low escape pair is kept as one character and only
  // the lone escape is replaced.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"path":"/belvorin-access.html","ready":true,"state":"\ud800","appearance":"x\udc00y"})",
       "{\"appearance\":\"x\xEF\xBF\xBDy\",\"millisecondsUntilReveal\":1234,"
       "\"page\":\"/belvorin-access.html\",\"phase\":\"shown-ready\",\"showSucceeded\":true,"
       "\"state\":\"\xEF\xBF\xBD\",\"visibleBeforeReady\":false,\"windowInitiallyVisible\":false}"},
      {R"("{\"ready\":true,\"path\":\"\\udbff\",\"state\":\"ready\",\"appearance\":\"\\ud83d\\ude00\"}")",
       "{\"appearance\":\"\xF0\x9F\x98\x80\",\"millisecondsUntilReveal\":1234,"
       "\"page\":\"\xEF\xBF\xBD\",\"phase\":\"shown-ready\",\"showSucceeded\":true,"
       "\"state\":\"ready\",\"visibleBeforeReady\":false,\"windowInitiallyVisible\":false}"},
  };
  // Each case gets its own CallbackRun, so its own temporary folder, clock and application.
  for (const auto& [result, record] : cases) {
    CallbackRun run;
    run.deliver({result});
    EXPECT_TRUE(run.revealed) << result;
    EXPECT_EQ(run.count(Kind::show), 1u) << result;
    EXPECT_EQ(read_file(run.diagnostics), record) << result;
  }
}

// `after` is the delay before the ready result; `milliseconds` is the whole number of milliseconds
// the record must hold.
struct MillisecondsCase {
  std::chrono::nanoseconds after;
  std::uint64_t milliseconds;
};

void PrintTo(const MillisecondsCase& c, std::ostream* os) {
  *os << c.after.count() << " ns";
}

class RevealMilliseconds : public ::testing::TestWithParam<MillisecondsCase> {};

// The expected record differs from dark_ready only in millisecondsUntilReveal.
TEST_P(RevealMilliseconds, AreWholeMillisecondsSinceTheStart) {
  CallbackRun run;
  run.deliver({std::string(READY_OBJECT)}, GetParam().after);
  EXPECT_EQ(read_file(run.diagnostics),
            shown_record(R"("dark")", R"("/index.html")", R"("ready")", GetParam().milliseconds));
}

// The delays are truncated, not rounded: 999999 ns gives 0, 1234500000 ns gives 1234 and
// 29999999999 ns gives 29999. An hour plus 1 ms stays exact at 3600001.
INSTANTIATE_TEST_SUITE_P(Elapsed, RevealMilliseconds,
                         ::testing::Values(MillisecondsCase{1234500000ns, 1234},
                                           MillisecondsCase{0ns, 0}, MillisecondsCase{999999ns, 0},
                                           MillisecondsCase{1ms, 1},
                                           MillisecondsCase{29999999999ns, 29999},
                                           MillisecondsCase{3600s + 1ms, 3600001}));

// The second result has another path and state, yet the file still holds dark_ready, so the later
// ready result is dropped rather than merged.
TEST(RevealOnReady, SecondReadyResultNeitherShowsNorWritesAgain) {
  CallbackRun run;
  run.deliver({std::string(READY_OBJECT),
               R"({"path":"/belvorin-access.html","ready":true,"state":"error"})"});
  EXPECT_EQ(run.count(Kind::show), 1u);
  EXPECT_EQ(run.count(Kind::focus), 1u);
  // Counted through the fake env: the record is written exactly once.
  EXPECT_EQ(run.env.writes().size(), 1u);
  EXPECT_EQ(read_file(run.diagnostics), dark_ready);
}

// With the flag already set, a ready result neither queries visibility, shows nor writes;
// `revealed` is true only because it started true.
TEST(RevealOnReady, ClaimedFlagDropsAReadyResult) {
  CallbackRun run;
  run.deliver({std::string(READY_OBJECT)}, 1s, {}, /*already_revealed=*/true);
  EXPECT_TRUE(run.revealed);
  EXPECT_EQ(run.count(Kind::query_visible), 0u);
  EXPECT_EQ(run.count(Kind::show), 0u);
  EXPECT_FALSE(run.written());
}

// The backend's show fails, so the record holds showSucceeded false and no focus request follows.
TEST(RevealOnReady, FailedShowIsRecordedAndNotFocused) {
  CallbackRun run;
  run.deliver({std::string(READY_OBJECT)}, 1234500000ns, [](TestingBackend& backend) {
    backend.set_show_result(platform::fail(platform::Error::framework("window is gone")));
  });
  EXPECT_TRUE(run.revealed);
  EXPECT_EQ(run.count(Kind::show), 1u);
  EXPECT_EQ(run.count(Kind::focus), 0u);
  EXPECT_EQ(read_file(run.diagnostics),
            shown_record(R"("dark")", R"("/index.html")", R"("ready")", 1234, false, false));
}

// An unanswered visibility query is recorded as visibleBeforeReady true, and the window is still
// shown.
TEST(RevealOnReady, FailedVisibilityQueryCountsAsVisible) {
  CallbackRun run;
  run.deliver({std::string(READY_OBJECT)}, 1234500000ns, [](TestingBackend& backend) {
    backend.set_visible_result(platform::fail(platform::Error::framework("not answered")));
  });
  EXPECT_EQ(run.count(Kind::show), 1u);
  EXPECT_EQ(read_file(run.diagnostics),
            shown_record(R"("dark")", R"("/index.html")", R"("ready")", 1234, true, true));
}

// With every write through the env failing, the window is still shown and focused, and no file
// exists afterwards.
TEST(RevealOnReady, UnwritableFileStillReveals) {
  CallbackRun run;
  run.env.fail_writes = true;
  run.deliver({std::string(READY_OBJECT)});
  EXPECT_TRUE(run.revealed);
  EXPECT_EQ(run.count(Kind::focus), 1u);
  EXPECT_TRUE(run.backend().window_visible("main"));
  EXPECT_FALSE(run.written());
}

}  // namespace

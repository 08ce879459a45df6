// The GTK backend on a real display (the suite runs under xvfb-run): windows, the loop's end and
// script evaluation.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "gtk_test_support.hpp"
#include "platform/fatal.hpp"

namespace framework_tests {
namespace {

// Reads the suite's root folder from the environment; the first window test puts the web view's
// data folder under it.
std::string test_root() {
  return g_getenv("BELVORIN_TEST_ROOT");
}

// A 16 by 16 opaque picture whose every pixel differs from its neighbours.
const std::vector<std::uint8_t>& icon_pixels() {
  // Built once on first call (a function-local static, which C++ initialises once even under
  // threads), so every caller compares against the same 1024 bytes: 16 × 16 pixels of four bytes
  // each. Pixel x = 3, y = 5 gives red 48, green 80, blue 3 ^ 5 = 6 and alpha 255. Since x * 16
  // reaches at most 240, no channel wraps.
  static const std::vector<std::uint8_t> pixels = [] {
    std::vector<std::uint8_t> rgba;
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        rgba.insert(rgba.end(),
                    {static_cast<std::uint8_t>(x * 16), static_cast<std::uint8_t>(y * 16),
                     static_cast<std::uint8_t>(x ^ y), 255});
      }
    }
    return rgba;
  }();
  return pixels;
}

// Sets only the identifier, the window list and the default icon, so the title, sizes and other
// facts the tests check come from the entries passed in.
framework::ApplicationContext context_of(std::vector<framework::WindowSettings> windows) {
  framework::ApplicationContext context;
  context.identity.identifier = "com.example.framework-gtk-tests";
  context.windows = std::move(windows);
  context.default_window_icon = framework::Image{icon_pixels(), 16, 16};
  return context;
}

TEST(GtkWindow, IsCreatedHiddenAndMaximizedWithTheEntrysTitleSizesIconAndDataFolder) {
  auto entry = main_entry();
  // The folder lies under the test root so the final check can see the entry's folder reach the
  // web view unchanged.
  entry.data_directory = test_root() + "/config/webview";
  // Stays empty when the main window is missing or its facts cannot be read; the ASSERT after the
  // run then stops the test instead of reading an empty optional.
  std::optional<framework::gtk::WindowFacts> facts;
  int status = run_gtk_application(context_of({entry}), [&](framework::Application& application) {
    auto window = application.find_window_by_label("main");
    if (!window) return platform::Status(platform::fail(platform::Error::message("no main")));
    auto read = framework::gtk::window_facts(*window);
    EXPECT_TRUE(read) << read.error().display();
    if (read) facts = *read;
    // Closing the only window is what lets the loop end with status 0, as the GtkLoop tests check.
    soon([window = *window] { EXPECT_TRUE(framework::gtk::close_window(window)); });
    return platform::Status();
  });
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->title, "Belvorin | Imaging Research");
  // The facts are read before any show_window call, so the window is expected hidden yet already
  // maximized.
  EXPECT_FALSE(facts->visible);
  EXPECT_TRUE(facts->maximized);
  EXPECT_TRUE(facts->resizable);
  EXPECT_EQ(facts->default_width, 1440);
  EXPECT_EQ(facts->default_height, 960);
  EXPECT_EQ(facts->minimum_width, 900);
  EXPECT_EQ(facts->minimum_height, 640);
  EXPECT_EQ(facts->icon_width, 16);
  EXPECT_EQ(facts->icon_height, 16);
  EXPECT_EQ(facts->icon_rgba, icon_pixels());
  EXPECT_EQ(facts->data_folder, entry.data_directory);
  // No page has been loaded yet, so the web view is still at the blank address.
  EXPECT_EQ(facts->address, "about:blank");
}

// The toolkit window that shows the given title; on the window thread.
GtkWindow* toplevel_titled(const std::string& title) {
  // Walks every toplevel and keeps the last one whose title matches, or returns nullptr if none
  // does. Untitled windows are skipped before the comparison, which would otherwise be built from
  // a null pointer.
  GtkWindow* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    const char* shown = gtk_window_get_title(GTK_WINDOW(item->data));
    if (shown != nullptr && title == shown) found = GTK_WINDOW(item->data);
  }
  // Frees only the list cells; the windows stay with the toolkit.
  g_list_free(windows);
  return found;
}

// Calls `step` on the window thread every 50 ms until it returns true.
void every_50_ms_until(std::function<bool()> step) {
  // The function is moved to the heap and owned by the GLib source. The destroy notify deletes it
  // once the source is removed, which happens when step returns true, so the caller's copy may go
  // out of scope at once.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 50,
      [](gpointer data) -> gboolean {
        // true maps to G_SOURCE_REMOVE and false to G_SOURCE_CONTINUE, so a step that never
        // returns true keeps firing every 50 ms.
        return (*static_cast<std::function<bool()>*>(data))() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
      },
      new std::function<bool()>(std::move(step)),
      [](gpointer data) { delete static_cast<std::function<bool()>*>(data); });
}

TEST(GtkWindow, CannotBeMadeSmallerThanItsMinimumSize) {
  std::optional<framework::gtk::WindowFacts> resized;
  // Text of the last size read, kept for the failure message if the window never shrinks.
  std::string last_seen = "nothing";
  int status = run_gtk_application(context_of({main_entry()}), [&](framework::Application& app) {
    auto window = *app.find_window_by_label("main");
    EXPECT_TRUE(framework::show_window(window));
    // The toolkit window is needed for the native unmaximize and resize calls; this is the title
    // the first window test checks for the main entry.
    GtkWindow* native = toplevel_titled("Belvorin | Imaging Research");
    if (native == nullptr)
      return platform::Status(platform::fail(platform::Error::message("none")));
    // The window starts maximized, so it is unmaximized first, then asked for 400 by 300, below
    // the 900 by 640 minimum.
    gtk_window_unmaximize(native);
    gtk_window_resize(native, 400, 300);
    // Waits until the asked-for change has reached the window: it is no longer at its
    // restored size.
    const gint64 deadline = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
    // window and deadline are copied because this setup callback returns before the first tick.
    // The reference captures point at the test's locals, which live until run_gtk_application
    // returns.
    every_50_ms_until([&, window, deadline] {
      auto facts = framework::gtk::window_facts(window);
      if (facts) last_seen = std::to_string(facts->width) + "x" + std::to_string(facts->height);
      // Any width below 1440 or height below 960 counts as the change arriving; a window clamped
      // to 900 by 640 counts.
      const bool changed = facts && (facts->width < 1440 || facts->height < 960);
      // Keeps polling until the change shows or 20 s (20 × 1,000,000 µs of monotonic time) have
      // passed.
      if (!changed && g_get_monotonic_time() < deadline) return false;
      if (changed) resized = *facts;
      // Closed on both paths, so a window that never shrinks still ends the loop and the ASSERT
      // below reports the last size seen.
      EXPECT_TRUE(framework::gtk::close_window(window));
      return true;
    });
    return platform::Status();
  });
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(resized) << "the window stayed at its restored size within 20 s; last seen "
                       << last_seen;
  // Shrunk, but not below the 900 by 640 minimum.
  EXPECT_GE(resized->width, 900);
  EXPECT_GE(resized->height, 640);
}

TEST(GtkLoop, EndsWithStatus0OnlyWhenTheLastWindowIsClosed) {
  auto second = main_entry();
  second.label = "second";
  // Stays false unless the second window still gave facts after the first was closed.
  bool second_open_after_first_closed = false;
  int status = run_gtk_application(
      context_of({main_entry(), second}), [&](framework::Application& application) {
        auto main = *application.find_window_by_label("main");
        auto other = *application.find_window_by_label("second");
        // main and other are copied and the flag is taken by reference, since this runs after the
        // setup callback has returned.
        soon([=, &second_open_after_first_closed] {
          EXPECT_TRUE(framework::gtk::close_window(main));
          // The loop still runs: a request to the open window is carried out.
          EXPECT_FALSE(framework::gtk::window_facts(main));
          second_open_after_first_closed = framework::gtk::window_facts(other).has_value();
          // The callback only runs if the loop still turns after the first close. It then closes
          // the last window, and only that may end the loop with status 0.
          EXPECT_TRUE(framework::evaluate_script_with_callback(other, "1", [other](std::string) {
            EXPECT_TRUE(framework::gtk::close_window(other));
          }));
        });
        return platform::Status();
      });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(second_open_after_first_closed);
}

TEST(GtkLoop, AShownWindowClosedByTheUserEndsTheLoopWithStatus0) {
  // A copy of the handle that outlives the run, so a request can be tried after the loop has
  // ended.
  std::optional<framework::WebviewWindow> kept;
  int status = run_gtk_application(context_of({main_entry()}), [&](framework::Application& app) {
    auto main = *app.find_window_by_label("main");
    kept = main;
    EXPECT_TRUE(framework::show_window(main));
    EXPECT_EQ(framework::query_window_visible(main), true);
    // This is the last window, so closing it ends the loop.
    soon([main] { EXPECT_TRUE(framework::gtk::close_window(main)); });
    return platform::Status();
  });
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(kept);
  // After the run, a request on the kept handle must fail with a framework error instead of
  // reaching a window.
  auto late = framework::show_window(*kept);
  ASSERT_FALSE(late) << "the loop takes no request after its end";
  EXPECT_EQ(late.error().kind(), platform::ErrorKind::framework);
}

struct EvaluationCase {
  std::string script;
  std::string result;  // JSON, compared as a value: object key order is not stable
};

TEST(GtkEvaluate, TheCallbackGetsTheJsonOfTheCompletionValueAndNullWithoutOne) {
  // Trace of the size rule: 200,000 x's become a JSON text of 200,002 bytes and come back whole.
  // The 65,536 strings of 32 x's need 65,536 × 34 bytes plus 65,535 commas and two brackets,
  // 2,293,759 bytes, and give null, so the limit lies between these. Thrown errors, parse
  // failures, a cycle JSON cannot write and the over-size objects all give null, not an error
  // text.
  const std::vector<EvaluationCase> cases{
      {"1 + 1", "2"},
      {"'text'", "\"text\""},
      {"({a: 1, b: [true, null, 'x'], c: {d: 2.5}})",
       "{\"a\": 1, \"b\": [true, null, \"x\"], \"c\": {\"d\": 2.5}}"},
      {"JSON.stringify({ready: true})", "\"{\\\"ready\\\":true}\""},
      {"undefined", "null"},
      {"null", "null"},
      {"throw new Error('failed')", "null"},
      {"((", "null"},  // does not even parse
      {"document.location.href", "\"about:blank\""},
      // A value within the size comes whole; one over it is not converted at all: no value.
      {"'x'.repeat(200000)", "\"" + std::string(200000, 'x') + "\""},
      {"({ready: true, appearance: 'x'.repeat(4 * 1024 * 1024)})", "null"},
      {"Array.from({length: 1 << 16}, () => 'x'.repeat(32))", "null"},
      {"(() => { const a = {}; a.self = a; return a; })()", "null"},
      {"({length: -1e18, appearance: 'x'.repeat(4 * 1024 * 1024)})", "null"},
      {"({length: NaN, appearance: 'x'.repeat(4 * 1024 * 1024)})", "null"},
  };
  // Indexed by case, so answers may arrive in any order.
  std::vector<std::string> results(cases.size());
  std::size_t answered = 0;
  // Recorded in the setup callback; every callback's thread is compared with it at the end.
  std::thread::id window_thread;
  std::vector<std::thread::id> callback_threads;
  int status = run_gtk_application(context_of({main_entry()}), [&](framework::Application& app) {
    window_thread = std::this_thread::get_id();
    auto main = *app.find_window_by_label("main");
    for (std::size_t i = 0; i < cases.size(); ++i) {
      EXPECT_TRUE(framework::evaluate_script_with_callback(
          main, cases[i].script, [&, i, main](std::string result) {
            results[i] = std::move(result);
            callback_threads.push_back(std::this_thread::get_id());
            // Only the last answer closes the window, so the run lasts until every case has been
            // answered.
            if (++answered == cases.size()) {
              EXPECT_TRUE(framework::gtk::close_window(main));
            }
          }));
    }
    return platform::Status();
  });
  EXPECT_EQ(status, 0);
  ASSERT_EQ(answered, cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The non-throwing parse turns an invalid result into a discarded value, which is reported
    // with its text instead of aborting the test.
    auto got = nlohmann::json::parse(results[i], nullptr, false);
    EXPECT_FALSE(got.is_discarded()) << cases[i].script << " gave " << results[i];
    // Compared as JSON values, so key order and spacing do not matter.
    EXPECT_EQ(got, nlohmann::json::parse(cases[i].result)) << cases[i].script;
  }
  for (auto id : callback_threads) EXPECT_EQ(id, window_thread);
}

TEST(GtkDispatch, RequestsFromAnotherThreadAreCarriedOutOnTheWindowThreadInOrder) {
  // Declared outside the run so it can be joined after run_gtk_application returns; destroying a
  // joinable std::thread calls std::terminate.
  std::thread sender;
  std::vector<std::string> results;
  std::thread::id window_thread, callback_thread;
  std::optional<platform::Result<bool>> visible_before, visible_after;
  int status = run_gtk_application(context_of({main_entry()}), [&](framework::Application& app) {
    window_thread = std::this_thread::get_id();
    auto main = *app.find_window_by_label("main");
    // All requests come from this second thread. The reference captures stay valid because the
    // thread is joined before the test's locals go out of scope.
    sender = std::thread([&, main] {
      // Read before show_window, so false is expected for a window created hidden.
      visible_before = framework::query_window_visible(main);
      EXPECT_TRUE(framework::evaluate_script(main, "window.step = 'one'"));
      EXPECT_TRUE(framework::evaluate_script(main, "window.step += ', two'"));
      // Queried straight after the show request; true shows the query was carried out after the
      // show.
      EXPECT_TRUE(framework::show_window(main));
      visible_after = framework::query_window_visible(main);
      EXPECT_TRUE(
          framework::evaluate_script_with_callback(main, "window.step", [&, main](std::string r) {
            callback_thread = std::this_thread::get_id();
            results.push_back(std::move(r));
            EXPECT_TRUE(framework::gtk::close_window(main));
          }));
    });
    return platform::Status();
  });
  // Joined before reading anything the sender wrote.
  sender.join();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(results, std::vector<std::string>{"\"one, two\""});
  EXPECT_EQ(callback_thread, window_thread);
  ASSERT_TRUE(visible_before && visible_after);
  EXPECT_EQ(*visible_before, false);
  EXPECT_EQ(*visible_after, true);
}

TEST(GtkBuild, WithoutADisplayTheBuildFailsWithAFrameworkError) {
  // The threadsafe style re-runs the test binary in the child, which suits a process that may
  // already have started threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In the child both display variables are removed, so the build cannot reach a display. Exit 1
  // means the build succeeded, 2 another error kind, 3 a framework error. The test expects 3 and
  // the display message on standard error.
  EXPECT_EXIT(
      {
        g_unsetenv("DISPLAY");
        g_unsetenv("WAYLAND_DISPLAY");
        auto built = framework::build_application(framework::new_application_builder(),
                                                  context_of({main_entry()}), gtk_null_env(),
                                                  framework::gtk::new_gtk_backend());
        if (built) _exit(1);
        platform::write_standard_error(built.error().display() + "\n");
        _exit(built.error().kind() == platform::ErrorKind::framework ? 3 : 2);
      },
      ::testing::ExitedWithCode(3), "cannot open the display");
}

TEST(GtkCallbacks, AnExceptionInAScriptCallbackIsAFatalErrorWithStatus101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // An exception thrown from the result callback must end the process with status 101 and its text
  // on standard error. _exit(0) is reached only if the run returns normally, which fails the
  // expectation.
  EXPECT_EXIT(
      {
        run_gtk_application(context_of({main_entry()}), [](framework::Application& app) {
          auto main = *app.find_window_by_label("main");
          return framework::evaluate_script_with_callback(
              main, "1", [](std::string) { throw std::runtime_error("probe result unreadable"); });
        });
        _exit(0);
      },
      ::testing::ExitedWithCode(101), "probe result unreadable");
}

}  // namespace
}  // namespace framework_tests

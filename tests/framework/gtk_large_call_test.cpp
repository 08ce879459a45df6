// A page that makes two calls of 256 MiB in the real main window: the shell stays up, and the
// window thread's other work (a timer that ticks every 5 ms) is held up no longer than by the
// engine's own hand-over of one such message to a bare handler of a plain web view, measured
// side by side in the same process.

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>

#include "config/application_context.hpp"
#include "framework/application_context.hpp"
#include "tests/framework/gtk_test_support.hpp"
#include "tests/framework/hostile_page.hpp"
#include "tests/support/loopback_peer.hpp"

namespace framework_tests {
namespace {

using Clock = std::chrono::steady_clock;

// The longest time between two ticks of a 5 ms timer on the window thread while it runs.
class TickGaps {
 public:
  TickGaps() {
    source_ = g_timeout_add(
        5,
        [](gpointer self) -> gboolean {
          static_cast<TickGaps*>(self)->tick();
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  ~TickGaps() { stop(); }
  std::chrono::milliseconds stop() {
    if (source_ != 0) g_source_remove(source_);
    source_ = 0;
    return std::chrono::duration_cast<std::chrono::milliseconds>(longest_);
  }

 private:
  void tick() {
    const auto now = Clock::now();
    if (last_) longest_ = std::max(longest_, now - *last_);
    last_ = now;
  }
  guint source_ = 0;
  std::optional<Clock::time_point> last_;
  Clock::duration longest_{};
};

// The calls wait for the test's word, so that only they fall into the measured time.
constexpr char big_calls[] = R"js(
async function act() {
  await new Promise((resolve) => { window.kitGo = resolve; });
  const started = performance.now();
  const big = 'x'.repeat(256 * 1024 * 1024);
  const out = [await kitOutcome(() => window.belvorin.invoke('core:window|title', big)),
               await kitOutcome(() => window.belvorin.invoke(big))];
  out.push(performance.now() - started);
  return out;
}
)js";

constexpr char bare_page[] = R"html(<!doctype html><script>
window.webkit.messageHandlers.bare.postMessage('x'.repeat(256 * 1024 * 1024));
</script>)html";

// A plain web view whose page posts one 256 MiB message to a handler that does nothing with it.
// Calls `then` with the longest gap of the window thread's timer from the load until shortly
// after the message has arrived.
class BareHandOver {
 public:
  explicit BareHandOver(std::function<void(std::chrono::milliseconds)> then)
      : then_(std::move(then)) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::bare", G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler(content, "bare");
    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    g_object_unref(content);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gaps_.emplace();
    webkit_web_view_load_html(view_, bare_page, "http://127.0.0.1/");
  }
  ~BareHandOver() { gtk_widget_destroy(window_); }

 private:
  static void on_message(WebKitUserContentManager*, JSCValue*, gpointer self) {
    // What follows the signal (the value's release) belongs to the hand-over too.
    g_timeout_add(
        200,
        [](gpointer self) -> gboolean {
          auto* bare = static_cast<BareHandOver*>(self);
          bare->then_(bare->gaps_->stop());
          return G_SOURCE_REMOVE;
        },
        self);
  }

  std::function<void(std::chrono::milliseconds)> then_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::optional<TickGaps> gaps_;
};

TEST(LargeCalls, TwoCallsOf256MiBHoldTheWindowThreadNoLongerThanTheEnginesOwnHandOver) {
  auto context = config::build_application_context(std::make_unique<framework::EmptyAssets>());
  test_support::LoopbackPeer server(
      serve_pages({{"/page.html", hostile_page({big_calls, "", false}, {})}}));
  std::optional<nlohmann::json> report;
  std::optional<std::chrono::milliseconds> ours, engines;
  std::optional<TickGaps> gaps;
  std::unique_ptr<BareHandOver> bare;
  int status = run_gtk_application(
      std::move(context),
      [&](framework::Application& app) {
        auto main = open_in_main_window(app, server.url("/page.html"));
        wait_for_result(
            main, "typeof window.kitGo", [](const std::string& r) { return r == "\"function\""; },
            [&, main](std::string) {
              gaps.emplace();
              EXPECT_TRUE(framework::evaluate_script(main, "window.kitGo()"));
              wait_for_report(
                  main,
                  [&, main](nlohmann::json seen) {
                    ours = gaps->stop();
                    report = std::move(seen);
                    bare = std::make_unique<BareHandOver>(
                        [&, main](std::chrono::milliseconds longest) {
                          engines = longest;
                          EXPECT_TRUE(framework::gtk::close_window(main));
                        });
                  },
                  "", 300);
            });
        return platform::Status();
      },
      400);
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(report && ours && engines);
  const auto& result = (*report)["result"];
  ASSERT_EQ(result.size(), 3u);
  EXPECT_EQ(result[0], "Error: command message too large");
  EXPECT_EQ(result[1], "Error: command message too large");
  std::cout << "two calls of 256 MiB: " << result[2].get<double>()
            << " ms in the page; longest pause of the window thread " << ours->count()
            << " ms; the engine's own hand-over of one such message held it " << engines->count()
            << " ms\n";
  EXPECT_LE(*ours, *engines);
}

}  // namespace
}  // namespace framework_tests

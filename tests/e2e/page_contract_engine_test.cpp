// The page probe and loading error scripts run in the real web engine, in a hidden window as the
// main window is before its reveal, against pages laid out for each case.
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "src/page_contract.hpp"
#include "tests/support/ports.hpp"

namespace {

// A port of the test's own where nothing listens: a reload only has to start, not succeed.
std::string origin() {
  // The static keeps one port for every page of the run, so all test pages share one origin.
  static const test_support::PrivatePorts nobody;
  return "http://127.0.0.1:" + std::to_string(nobody.first());
}
// 30 seconds, the longest any wait_for waits before it fails.
constexpr guint kEventLimitMs = 30000;

class PageContractEngine : public ::testing::Test {
 protected:
  // gtk_init_check returns false without a display instead of aborting, so the suite fails with a
  // message.
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

  void SetUp() override {
    // The window is created but never shown, so every page runs in a view that is not visible.
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // An ephemeral context: the test leaves no web data behind.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    // Releases this function's own reference to the context once the view has been created with
    // it.
    g_object_unref(context);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    // Every finished load bumps finished_loads_, which the waits in load_uri, load_page and the
    // retry test poll.
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  }

  // Destroying the window also destroys the view it contains.
  void TearDown() override { gtk_widget_destroy(window_); }

  // Loads the page as if served at the path, and waits until it has finished loading. The
  // blank page between makes every case a new document, also one that differs only by fragment.
  void load_page(const std::string& path, const std::string& html) {
    load_blank();
    finished_loads_ = 0;
    webkit_web_view_load_html(view_, html.c_str(), (origin() + path).c_str());
    wait_for([this] { return finished_loads_ > 0; }, "the page to load");
  }

  void load_blank() { load_uri("about:blank"); }

  void load_uri(const std::string& uri) {
    // Reset before starting the load, so a finish counted earlier cannot end this wait.
    finished_loads_ = 0;
    webkit_web_view_load_uri(view_, uri.c_str());
    wait_for([this] { return finished_loads_ > 0; }, "the page to load");
  }

  // The completion value of the script as JSON ("null" when it threw or gave none).
  nlohmann::json evaluate(std::string_view script) {
    std::optional<std::string> result;
    // Passes &result as user data; on_evaluated fills it, and wait_for runs the main context until
    // it has.
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, on_evaluated, &result);
    wait_for([&] { return result.has_value(); }, "the script's result");
    // Parses the text on_evaluated stored; a script that threw or returned nothing yields null.
    return nlohmann::json::parse(*result);
  }

  template <typename Condition>
  void wait_for(Condition condition, const char* what) {
    bool expired = false;
    // A one-shot timeout sets expired; the loop blocks in g_main_context_iteration, dispatching
    // load and evaluation callbacks, until the condition holds or the time runs out.
    guint limit = g_timeout_add(kEventLimitMs, on_limit, &expired);
    while (!condition() && !expired) g_main_context_iteration(nullptr, TRUE);
    // The timeout source is removed only when it has not fired, because a fired source has already
    // removed itself.
    if (!expired) g_source_remove(limit);
    ASSERT_FALSE(expired) << "timed out waiting for " << what;
  }

  WebKitWebView* view_ = nullptr;
  // Counts finished loads since the last reset; tests reset it before starting any load they wait
  // for.
  int finished_loads_ = 0;

 private:
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* test = static_cast<PageContractEngine*>(self);
    // Started, redirected and committed events are ignored; only a finished load counts.
    if (event == WEBKIT_LOAD_FINISHED) ++test->finished_loads_;
  }

  static void on_evaluated(GObject* view, GAsyncResult* async, gpointer out) {
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), async, &error);
    // A script that throws leaves value null and sets error, and a value with no JSON form gives
    // no string; both report null.
    std::string text = "null";
    if (value) {
      if (char* json = jsc_value_to_json(value, 0)) {
        text = json;
        g_free(json);
      }
      g_object_unref(value);
    }
    if (error) g_error_free(error);
    *static_cast<std::optional<std::string>*>(out) = text;
  }

  static gboolean on_limit(gpointer expired) {
    *static_cast<bool*>(expired) = true;
    // Returning G_SOURCE_REMOVE makes the timeout fire only once.
    return G_SOURCE_REMOVE;
  }

  GtkWidget* window_ = nullptr;
};

// One page with the path it is served at and the ready, state and appearance values the probe must
// report for it.
struct ProbeCase {
  const char* name;
  const char* path;
  const char* html;
  bool ready;
  const char* state;
  const char* appearance;
};

// The cases show readiness needs the exact lowercase start page path with data-startup, or the
// access page path with data-access-state, and a lowercase ready or error state; state is reported
// even when not ready, data-startup is read before data-access-state, and appearance comes from
// the body's data-appearance, else data-dark.
const ProbeCase kProbeCases[] = {
    {"start page loading", "/index.html", "<html data-startup='loading'><body></body></html>",
     false, "loading", ""},
    {"start page ready", "/index.html",
     "<html data-startup='ready'><body data-appearance='dark'></body></html>", true, "ready",
     "dark"},
    {"start page error", "/index.html", "<html data-startup='error'><body></body></html>", true,
     "error", ""},
    {"start page with the address fragment", "/index.html#overview",
     "<html data-startup='ready'><body></body></html>", true, "ready", ""},
    {"start page with a query", "/index.html?study=1",
     "<html data-startup='ready'><body></body></html>", true, "ready", ""},
    {"start page with only the access state", "/index.html",
     "<html data-access-state='ready'><body></body></html>", false, "ready", ""},
    {"start page state in other letter case", "/index.html",
     "<html data-startup='Ready'><body></body></html>", false, "Ready", ""},
    {"access page ready", "/belvorin-access.html",
     "<html data-access-state='ready'><body></body></html>", true, "ready", ""},
    {"access page error", "/belvorin-access.html",
     "<html data-access-state='error'><body></body></html>", true, "error", ""},
    {"access page reports the start-up attribute first", "/belvorin-access.html",
     "<html data-startup='ready' data-access-state='pending'><body></body></html>", false, "ready",
     ""},
    {"path in other letter case", "/Index.html", "<html data-startup='ready'><body></body></html>",
     false, "ready", ""},
    {"root path", "/", "<html data-startup='ready'><body></body></html>", false, "ready", ""},
    {"appearance falls back to data-dark", "/index.html",
     "<html data-startup='ready' data-dark='true'><body></body></html>", true, "ready", "true"},
    {"body appearance wins over data-dark", "/index.html",
     "<html data-startup='ready' data-dark='true'><body data-appearance='light'></body></html>",
     true, "ready", "light"},
};

TEST_F(PageContractEngine, ProbeReportsPathReadinessStateAndAppearance) {
  for (const ProbeCase& c : kProbeCases) {
    SCOPED_TRACE(c.name);
    load_page(c.path, c.html);
    nlohmann::json result = evaluate(shell::PAGE_PROBE_SCRIPT);
    std::string path = c.path;
    // The probe's path leaves out query and fragment, so the expectation is cut at the first ? or
    // #, e.g. /index.html?study=1 gives /index.html.
    EXPECT_EQ(result.at("path"), path.substr(0, path.find_first_of("?#")));
    EXPECT_EQ(result.at("ready"), c.ready);
    EXPECT_EQ(result.at("state"), c.state);
    EXPECT_EQ(result.at("appearance"), c.appearance);
  }
}

TEST_F(PageContractEngine, ProbeOfTheBlankPageIsNotReady) {
  load_blank();
  nlohmann::json result = evaluate(shell::PAGE_PROBE_SCRIPT);
  // For about:blank the path is blank without a leading slash, and nothing is set, so every other
  // field is empty.
  EXPECT_EQ(result.at("path"), "blank");
  EXPECT_EQ(result.at("ready"), false);
  EXPECT_EQ(result.at("state"), "");
  EXPECT_EQ(result.at("appearance"), "");
}

TEST_F(PageContractEngine, ProbeOfAPageWithoutBodyTakesTheAppearanceFromDataDark) {
  load_page("/index.html", "<html data-startup='ready' data-dark='dim'><body></body></html>");
  // With the body gone, document.body is null, and the probe must still read data-dark from the
  // root element.
  evaluate("document.body.remove()");
  nlohmann::json result = evaluate(shell::PAGE_PROBE_SCRIPT);
  EXPECT_EQ(result.at("ready"), true);
  EXPECT_EQ(result.at("appearance"), "dim");
  // With data-dark removed too, appearance falls back to an empty string.
  evaluate("delete document.documentElement.dataset.dark");
  EXPECT_EQ(evaluate(shell::PAGE_PROBE_SCRIPT).at("appearance"), "");
}

// A start page with the start-up message, the access message and a hidden retry button, so the
// test can see which of them the error script touches.
constexpr const char* kStartPage =
    "<html data-startup='loading'><body>"
    "<p id='belvorinStartupMessage'>Starting</p><p id='accessLoadingMessage'>Checking</p>"
    "<button id='belvorinStartupRetry' hidden>Retry</button></body></html>";

TEST_F(PageContractEngine, LoadingErrorFillsTheStartPageAndMakesItReadyWithError) {
  load_page("/index.html", kStartPage);
  evaluate(shell::LOADING_ERROR_SCRIPT);
  nlohmann::json page = evaluate(
      "({startup: document.documentElement.dataset.startup,"
      " access: document.documentElement.dataset.accessState,"
      " message: document.getElementById('belvorinStartupMessage').textContent,"
      " other: document.getElementById('accessLoadingMessage').textContent,"
      " hidden: document.getElementById('belvorinStartupRetry').hidden})");
  // The error script sets both data-startup and data-access-state to error.
  EXPECT_EQ(page.at("startup"), "error");
  EXPECT_EQ(page.at("access"), "error");
  EXPECT_EQ(page.at("message"), "Belvorin could not finish loading. Reload to try again.");
  // Only the start page message is rewritten; the access message keeps its text.
  EXPECT_EQ(page.at("other"), "Checking");
  EXPECT_EQ(page.at("hidden"), false);
  nlohmann::json probe = evaluate(shell::PAGE_PROBE_SCRIPT);
  EXPECT_EQ(probe.at("ready"), true);
  EXPECT_EQ(probe.at("state"), "error");
}

TEST_F(PageContractEngine, LoadingErrorRetryButtonReloadsThePage) {
  // A page given as text is not reloaded by the engine; this one comes from a file.
  char* folder = g_dir_make_tmp("page-contract-XXXXXX", nullptr);
  ASSERT_NE(folder, nullptr);
  char* file = g_build_filename(folder, "index.html", nullptr);
  // A length of -1 tells g_file_set_contents the text ends at its NUL.
  ASSERT_TRUE(g_file_set_contents(file, kStartPage, -1, nullptr));
  char* uri = g_filename_to_uri(file, nullptr, nullptr);
  load_uri(uri);
  evaluate(shell::LOADING_ERROR_SCRIPT);
  // Reset after the error script, so only the reload that the click starts ends the wait.
  finished_loads_ = 0;
  evaluate("document.getElementById('belvorinStartupRetry').click()");
  wait_for([&] { return finished_loads_ > 0; }, "the retry button to reload the page");
  // The reloaded file still has data-startup='loading', so the error state the script set is gone.
  EXPECT_EQ(evaluate("document.documentElement.dataset.startup"), "loading");
  // The file is removed before the folder, since g_rmdir removes only empty folders.
  g_unlink(file);
  g_rmdir(folder);
  g_free(uri);
  g_free(file);
  g_free(folder);
}

TEST_F(PageContractEngine, LoadingErrorUsesTheAccessPageElements) {
  // On the access page the script must use accessLoadingMessage and accessRetry instead of the
  // start page elements.
  load_page("/belvorin-access.html",
            "<html data-access-state='pending'><body><p id='accessLoadingMessage'>Checking</p>"
            "<button id='accessRetry' hidden>Retry</button></body></html>");
  evaluate(shell::LOADING_ERROR_SCRIPT);
  nlohmann::json page = evaluate(
      "({message: document.getElementById('accessLoadingMessage').textContent,"
      " hidden: document.getElementById('accessRetry').hidden,"
      " reloads: typeof document.getElementById('accessRetry').onclick})");
  EXPECT_EQ(page.at("message"), "Belvorin could not finish loading. Reload to try again.");
  EXPECT_EQ(page.at("hidden"), false);
  // typeof onclick is function only when the script assigned a click handler to the button.
  EXPECT_EQ(page.at("reloads"), "function");
  EXPECT_EQ(evaluate(shell::PAGE_PROBE_SCRIPT).at("ready"), true);
}

TEST_F(PageContractEngine, LoadingErrorOnAPageWithoutItsElementsOnlySetsTheAttributes) {
  // A page with neither message element nor retry button, served at a path the probe does not
  // know.
  load_page("/other.html", "<html><body><p id='note'>Unchanged</p></body></html>");
  evaluate(shell::LOADING_ERROR_SCRIPT);
  nlohmann::json page = evaluate(
      "({startup: document.documentElement.dataset.startup,"
      " access: document.documentElement.dataset.accessState,"
      " body: document.body.innerHTML})");
  EXPECT_EQ(page.at("startup"), "error");
  EXPECT_EQ(page.at("access"), "error");
  // The body is unchanged, so the script touched only the two attributes.
  EXPECT_EQ(page.at("body"), "<p id=\"note\">Unchanged</p>");
  // The state is error, but /other.html is neither known path, so the probe still reports not
  // ready.
  EXPECT_EQ(evaluate(shell::PAGE_PROBE_SCRIPT).at("ready"), false);
}

}  // namespace

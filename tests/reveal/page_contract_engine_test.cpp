// The page probe and the loading error script in the real engine: the hidden main window of the
// GTK backend loads pages served from a temporary folder over loopback, and a driver thread asks
// the page through the framework's cross-thread requests, as the loading watcher does, so every
// result is the framework's own JSON text of the completion value. The environment names a proxy
// where nothing listens: loopback pages load all the same, by address and by the name localhost
// that the start address uses.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "framework/application.hpp"
#include "framework/gtk/gtk_backend.hpp"
#include "platform/env.hpp"
#include "platform/fatal.hpp"
#include "src/loading_watcher.hpp"
#include "src/page_contract.hpp"
#include "src/reveal_on_ready.hpp"
#include "tests/reveal/reveal_fixture.hpp"
#include "tests/support/files.hpp"
#include "tests/support/loopback_peer.hpp"
#include "tests/support/ports.hpp"
#include "tests/support/process_guard.hpp"
#include "tests/support/temporary_folder.hpp"
#include "tests/support/wait.hpp"

namespace {

using test_support::read_file;
using test_support::TemporaryFolder;
using test_support::wait_for_value;

std::optional<framework::WebviewWindow> main_window;

// The completion value's JSON text, as the framework hands it to a callback.
std::string evaluate(const std::string& script) {
  auto result = std::make_shared<std::promise<std::string>>();
  std::future<std::string> answer = result->get_future();
  auto queued = framework::evaluate_script_with_callback(
      *main_window, script, [result](std::string text) { result->set_value(std::move(text)); });
  if (!queued) throw std::runtime_error("evaluation refused: " + queued.error().display());
  result.reset();
  if (answer.wait_for(test_support::WAIT_LIMIT) != std::future_status::ready) {
    throw std::runtime_error("no answer to: " + script);
  }
  return answer.get();
}

nlohmann::json evaluate_json(const std::string& script) {
  return nlohmann::json::parse(evaluate(script), nullptr, false);
}

// Navigates and waits until the page at that address has finished loading.
void load(const std::string& address) {
  framework::Url url = *framework::parse_url(address);
  ASSERT_TRUE(framework::navigate_window(*main_window, url));
  ASSERT_TRUE(wait_for_value(
      "the page " + address + " to load",
      [] { return evaluate("[location.href, document.readyState]"); },
      [&](const std::string& text) {
        const nlohmann::json state = nlohmann::json::parse(text, nullptr, false);
        return state.is_array() && state[0] == url.href && state[1] == "complete";
      }));
}

nlohmann::json probe() {
  return evaluate_json(std::string(shell::PAGE_PROBE_SCRIPT));
}

nlohmann::json probe_result(std::string path, bool ready, std::string state,
                            std::string appearance) {
  return {{"path", path}, {"ready", ready}, {"state", state}, {"appearance", appearance}};
}

// One page of its own, served alone.
struct ServedPage {
  ServedPage(const std::string& path, const std::string& content) {
    std::ofstream(folder.text() + path, std::ios::binary) << content;
  }
  // The address of `target` (path, query and fragment) on the page's server, by `host`.
  std::string url(const std::string& target, const std::string& host = "127.0.0.1") const {
    return "http://" + host + ":" + std::to_string(server.port()) + target;
  }
  TemporaryFolder folder;
  test_support::LoopbackPeer server{test_support::serve_files(folder.text())};
};

std::string html(const std::string& html_attributes, const std::string& body) {
  return "<!DOCTYPE html><html" + html_attributes + "><head><title>t</title></head>" + body +
         "</html>";
}

TEST(PageProbeInEngine, BlankWindowIsNotReady) {
  ASSERT_NO_FATAL_FAILURE(load("about:blank"));
  EXPECT_EQ(probe(), probe_result("blank", false, "", ""));
}

struct ProbeCase {
  const char* name;
  std::string file;  // served as this path
  std::string content;
  std::string target;  // path, query and fragment to load
  nlohmann::json expected;
  std::string host = "127.0.0.1";
};

void PrintTo(const ProbeCase& c, std::ostream* os) {
  *os << c.name;
}

class PageProbe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(PageProbe, ReportsThePageMarkers) {
  ServedPage page(GetParam().file, GetParam().content);
  ASSERT_NO_FATAL_FAILURE(load(page.url(GetParam().target, GetParam().host)));
  EXPECT_EQ(probe(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, PageProbe,
    ::testing::Values(
        ProbeCase{"start_page_loading", "/index.html",
                  html(" data-startup=\"loading\"", "<body></body>"), "/index.html",
                  probe_result("/index.html", false, "loading", "")},
        // The start address as the shell forms it, by name, past the environment's proxy.
        ProbeCase{"start_page_ready_at_the_start_address_by_name", "/index.html",
                  html(" data-startup=\"ready\"", "<body data-appearance=\"dark\"></body>"),
                  "/index.html#overview", probe_result("/index.html", true, "ready", "dark"),
                  "localhost"},
        ProbeCase{"start_page_error_counts_as_ready", "/index.html",
                  html(" data-startup=\"error\"", "<body></body>"), "/index.html?x=1#overview",
                  probe_result("/index.html", true, "error", "")},
        ProbeCase{"start_page_comparison_is_exact", "/index.html",
                  html(" data-startup=\"Ready\"", "<body></body>"), "/index.html",
                  probe_result("/index.html", false, "Ready", "")},
        ProbeCase{"start_page_with_only_the_access_state", "/index.html",
                  html(" data-access-state=\"ready\"", "<body></body>"), "/index.html",
                  probe_result("/index.html", false, "ready", "")},
        ProbeCase{"access_page_reports_the_startup_attribute_first", "/belvorin-access.html",
                  html(" data-startup=\"ready\" data-access-state=\"pending\"", "<body></body>"),
                  "/belvorin-access.html",
                  probe_result("/belvorin-access.html", false, "ready", "")},
        ProbeCase{"access_page_ready", "/belvorin-access.html",
                  html(" data-access-state=\"ready\"", "<body></body>"), "/belvorin-access.html",
                  probe_result("/belvorin-access.html", true, "ready", "")},
        ProbeCase{"access_page_error", "/belvorin-access.html",
                  html(" data-access-state=\"error\" data-dark=\"1\"", "<body></body>"),
                  "/belvorin-access.html",
                  probe_result("/belvorin-access.html", true, "error", "1")},
        ProbeCase{"path_in_other_letter_case", "/Index.html",
                  html(" data-startup=\"ready\"", "<body></body>"), "/Index.html",
                  probe_result("/Index.html", false, "ready", "")},
        ProbeCase{"root_path", "/root.html", html(" data-startup=\"ready\"", "<body></body>"), "/",
                  probe_result("/", false, "ready", "")},
        ProbeCase{"other_page", "/other.html",
                  html(" data-access-state=\"ready\"", "<body></body>"), "/other.html",
                  probe_result("/other.html", false, "ready", "")},
        ProbeCase{"appearance_of_the_body_first", "/index.html",
                  html(" data-dark=\"night\"", "<body data-appearance=\"light\"></body>"),
                  "/index.html", probe_result("/index.html", false, "", "light")},
        ProbeCase{"body_without_appearance_falls_back_to_dark", "/index.html",
                  html(" data-startup=\"ready\" data-dark=\"true\"", "<body></body>"),
                  "/index.html", probe_result("/index.html", true, "ready", "true")},
        ProbeCase{"empty_body_appearance_falls_back_to_dark", "/index.html",
                  html(" data-dark=\"night\"", "<body data-appearance=\"\"></body>"), "/index.html",
                  probe_result("/index.html", false, "", "night")},
        ProbeCase{"page_without_a_body", "/page.xhtml",
                  "<html xmlns=\"http://www.w3.org/1999/xhtml\" data-dark=\"night\"><head>"
                  "<title>t</title></head></html>",
                  "/page.xhtml", probe_result("/page.xhtml", false, "", "night")},
        ProbeCase{"page_without_a_body_or_dark", "/page.xhtml",
                  "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title></head>"
                  "</html>",
                  "/page.xhtml", probe_result("/page.xhtml", false, "", "")}),
    [](const auto& info) { return std::string(info.param.name); });

// What the loading error script leaves in the page.
nlohmann::json page_state() {
  return evaluate_json(
      "(() => {const d=document.documentElement.dataset,t=(i)=>{const e=document.getElementById(i);"
      "return e?e.textContent:null;},h=(i)=>{const e=document.getElementById(i);return e?"
      "{hidden:e.hidden,click:typeof e.onclick}:null;};return {startup:d.startup??null,"
      "access:d.accessState??null,message:t('belvorinStartupMessage'),access_message:"
      "t('accessLoadingMessage'),retry:h('belvorinStartupRetry'),access_retry:h('accessRetry'),"
      "body:document.body.innerHTML};})()");
}

constexpr const char* MESSAGE = "Belvorin could not finish loading. Reload to try again.";

struct ErrorCase {
  const char* name;
  std::string file;
  std::string content;
  nlohmann::json message;
  nlohmann::json access_message;
  nlohmann::json retry;
  nlohmann::json access_retry;
  std::optional<std::string> body =
      std::nullopt;  // the body's markup, where it must stay as served
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.name;
}

class LoadingErrorScript : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(LoadingErrorScript, PutsThePageIntoItsErrorState) {
  ServedPage page(GetParam().file, GetParam().content);
  ASSERT_NO_FATAL_FAILURE(load(page.url(GetParam().file)));
  ASSERT_TRUE(framework::evaluate_script(*main_window, std::string(shell::LOADING_ERROR_SCRIPT)));
  nlohmann::json expected = {{"startup", "error"},
                             {"access", "error"},
                             {"message", GetParam().message},
                             {"access_message", GetParam().access_message},
                             {"retry", GetParam().retry},
                             {"access_retry", GetParam().access_retry}};
  nlohmann::json state = page_state();
  if (GetParam().body) {
    expected["body"] = *GetParam().body;
  } else if (state.is_object()) {
    state.erase("body");
  }
  EXPECT_EQ(state, expected);
  // A probe after the script finds the finished start-up, failed.
  nlohmann::json after = probe();
  EXPECT_EQ(after["state"], "error");
  EXPECT_EQ(after["ready"],
            GetParam().file == "/index.html" || GetParam().file == "/belvorin-access.html");
}

const nlohmann::json shown_retry = {{"hidden", false}, {"click", "function"}};
const nlohmann::json hidden_retry = {{"hidden", true}, {"click", "object"}};

INSTANTIATE_TEST_SUITE_P(
    Pages, LoadingErrorScript,
    ::testing::Values(
        ErrorCase{"page_without_message_or_retry_only_gets_the_attributes", "/index.html",
                  html(" data-startup=\"loading\"", "<body><p id=\"note\">Unchanged</p></body>"),
                  nullptr, nullptr, nullptr, nullptr, "<p id=\"note\">Unchanged</p>"},
        ErrorCase{"start_page_elements_first", "/index.html",
                  html(" data-startup=\"loading\"",
                       "<body><p id=\"belvorinStartupMessage\">Loading <b>now</b></p>"
                       "<p id=\"accessLoadingMessage\">other</p>"
                       "<button id=\"belvorinStartupRetry\" hidden>Retry</button>"
                       "<button id=\"accessRetry\" hidden>Retry</button></body>"),
                  MESSAGE, "other", shown_retry, hidden_retry},
        ErrorCase{"access_page_elements", "/belvorin-access.html",
                  html(" data-access-state=\"pending\"",
                       "<body><p id=\"accessLoadingMessage\">Checking access</p>"
                       "<button id=\"accessRetry\" hidden>Retry</button></body>"),
                  nullptr, MESSAGE, nullptr, shown_retry},
        ErrorCase{"any_page_gets_the_attributes", "/other.html",
                  html("", "<body><p id=\"belvorinStartupMessage\"></p></body>"), MESSAGE, nullptr,
                  nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The retry button reloads the page, and only that: the click handler the page had set through
// the property is replaced (it would leave its mark in the session's storage, which outlives the
// reload).
TEST(LoadingErrorScriptInEngine, RetryButtonReloadsThePageInsteadOfItsEarlierHandler) {
  ServedPage page("/index.html", html(" data-startup=\"loading\"",
                                      "<body><p id=\"belvorinStartupMessage\">Loading</p><button "
                                      "id=\"belvorinStartupRetry\" hidden onclick=\"sessionStorage."
                                      "setItem('earlier','ran')\">Retry</button></body>"));
  ASSERT_NO_FATAL_FAILURE(load(page.url("/index.html")));
  ASSERT_TRUE(framework::evaluate_script(*main_window, std::string(shell::LOADING_ERROR_SCRIPT)));
  EXPECT_EQ(evaluate_json("window.reloaded_marker = 1; document.documentElement.dataset.startup"),
            "error");
  ASSERT_TRUE(framework::evaluate_script(
      *main_window, "document.getElementById('belvorinStartupRetry').click()"));
  // The reloaded document has lost the marker and shows the served attributes again.
  const nlohmann::json reloaded =
      nlohmann::json::array({"undefined", "complete", "loading", nullptr});
  EXPECT_TRUE(wait_for_value(
      "the retry button to reload the page",
      [] {
        return evaluate_json(
            "[typeof window.reloaded_marker, document.readyState, "
            "document.documentElement.dataset.startup, sessionStorage.getItem('earlier')]");
      },
      [&](const nlohmann::json& state) { return state == reloaded; }));
}

// A proxy where nothing listens, for every scheme: a page sent through it never loads. No host
// is named to go direct.
void name_a_proxy_that_never_answers(const test_support::PrivatePorts& closed) {
  const std::string proxy = "http://127.0.0.1:" + std::to_string(closed.first());
  for (const char* name : {"http_proxy", "all_proxy"}) setenv(name, proxy.c_str(), 1);
  for (const char* name : {"no_proxy", "NO_PROXY"}) unsetenv(name);
}

// A page's texts may hold lone surrogates, which UTF-8 cannot: the engine hands them over
// escaped, the first ready result reveals the window all the same, and the record holds U+FFFD in
// their place. Last in the file: it shows the window.
TEST(RevealInEngine, ALoneSurrogateInThePagesValuesStillRevealsAtOnce) {
  ServedPage page("/belvorin-access.html",
                  html(" data-access-state=\"ready\"",
                       "<body><script>document.documentElement.dataset.startup = '\\ud800';"
                       "document.body.dataset.appearance = 'x\\udc00y';</script></body>"));
  ASSERT_NO_FATAL_FAILURE(load(page.server.url("/belvorin-access.html")));
  const std::string handed_over = evaluate(std::string(shell::PAGE_PROBE_SCRIPT));
  EXPECT_NE(handed_over.find("\\ud800"), std::string::npos) << handed_over;

  TemporaryFolder logs;
  const std::string record_path = logs / "desktop-startup.json";
  shell::LoadingWatcher watcher{*main_window, record_path, platform::default_env().monotonic_now(),
                                std::make_shared<std::atomic<bool>>(false)};
  ASSERT_TRUE(framework::evaluate_script_with_callback(
      *main_window, std::string(shell::PAGE_PROBE_SCRIPT),
      shell::make_probe_callback(platform::default_env(), watcher)));
  // The record is written in place: it can exist before it holds the whole object.
  ASSERT_TRUE(wait_for_value(
      "the shown-ready record", [&] { return read_file(record_path); },
      [](const std::string& text) {
        return nlohmann::json::parse(text, nullptr, false).is_object();
      }));
  auto record = nlohmann::json::parse(read_file(record_path), nullptr, false);
  EXPECT_EQ(record["phase"], "shown-ready");
  EXPECT_EQ(record["state"], "\xEF\xBF\xBD");
  EXPECT_EQ(record["appearance"], "x\xEF\xBF\xBDy");
  EXPECT_EQ(record["page"], "/belvorin-access.html");
  EXPECT_EQ(record["showSucceeded"], true);
  EXPECT_TRUE(watcher.revealed->load());
}

}  // namespace

int main(int argc, char** argv) {
  test_support::install_process_guard();
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

  // WebKit keeps its data and caches under folders of the test's own, removed by the driver
  // thread: the process ends without running destructors.
  static TemporaryFolder data("belvorin-page-contract");
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    std::filesystem::create_directories(data.path() / name);
    setenv(name, (data / name).c_str(), 1);
  }
  // Bound and never listening for as long as the process lives.
  static test_support::PrivatePorts closed;
  name_a_proxy_that_never_answers(closed);

  framework::ApplicationContext context = reveal_test::test_context();
  context.windows[0].data_directory = data / "webview";
  framework::ApplicationBuilder builder = framework::new_application_builder();
  framework::attach_setup_hook(builder, [](framework::Application& application) {
    main_window = application.find_window_by_label("main");
    if (!main_window)
      return platform::Status(platform::fail(platform::Error::message("no window")));
    // The tests drive the window from another thread, as the loading watcher does; the process
    // ends with their result.
    std::thread([] {
      int status = RUN_ALL_TESTS();
      std::error_code ignored;
      std::filesystem::remove_all(data.path(), ignored);
      std::fflush(nullptr);
      platform::exit_process(status);
    }).detach();
    return platform::Status{};
  });
  auto application =
      framework::build_application(std::move(builder), std::move(context), platform::default_env(),
                                   framework::gtk::new_gtk_backend());
  if (!application) {
    std::fprintf(stderr, "cannot start the GTK backend: %s\n",
                 application.error().display().c_str());
    return 1;
  }
  framework::run_event_loop(std::move(*application));
}

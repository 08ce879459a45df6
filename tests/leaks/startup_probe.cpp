// The shell's whole start as a program of its own, on the testing backend: the context, the
// backend start, the start page, the loading watcher and the reveal run as they do in the
// product. The page answers the readiness probe at once, or (STARTUP_PROBE_PAGE=never) never, and
// the event loop ends as soon as the main window is shown, so that every run ends by itself: with
// status 0 after the reveal or the loading error, or with the status of a failed start.
// STARTUP_PROBE_CLOCK=fast lets the limits of the start pass in a fraction of their real time.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "framework/testing/testing_backend.hpp"
#include "platform/env.hpp"
#include "src/page_contract.hpp"
#include "src/run_application.hpp"

namespace {

constexpr std::string_view READY_ANSWER =
    R"({"path":"/index.html","ready":true,"state":"ready","appearance":"light"})";
constexpr std::string_view LOADING_ANSWER =
    R"({"path":"/index.html","ready":false,"state":"loading","appearance":"light"})";

bool variable_is(const char* name, std::string_view value) {
  const char* text = std::getenv(name);
  return text != nullptr && value == text;
}

// Forwards to the testing window and ends the loop once the window has been shown.
class EndOnShowWindow final : public framework::NativeWindow {
 public:
  EndOnShowWindow(std::shared_ptr<framework::NativeWindow> inner,
                  framework::testing::TestingBackend& backend)
      : inner_(std::move(inner)), backend_(backend) {}

  platform::Status navigate(const framework::Url& url) override { return inner_->navigate(url); }
  void evaluate(std::string script, framework::ScriptCallback callback) override {
    inner_->evaluate(std::move(script), std::move(callback));
  }
  platform::Status show() override {
    auto shown = inner_->show();
    backend_.end_loop(0);
    return shown;
  }
  platform::Status focus() override { return inner_->focus(); }
  platform::Result<bool> is_visible() override { return inner_->is_visible(); }

 private:
  std::shared_ptr<framework::NativeWindow> inner_;
  framework::testing::TestingBackend& backend_;
};

class ProbeBackend final : public framework::testing::TestingBackend {
 public:
  explicit ProbeBackend(bool page_gets_ready) {
    const std::string answer(page_gets_ready ? READY_ANSWER : LOADING_ANSWER);
    set_script_responder([answer](const std::string& script) -> std::optional<std::string> {
      if (script == shell::PAGE_PROBE_SCRIPT) return answer;
      return "null";
    });
  }

  platform::Result<std::shared_ptr<framework::NativeWindow>> create_window(
      const framework::WindowSettings& settings) override {
    auto window = TestingBackend::create_window(settings);
    if (!window) return window;
    return std::make_shared<EndOnShowWindow>(std::move(*window), *this);
  }
};

// Real time, but every sleep longer than a few milliseconds is cut short and the rest is added
// to the clock, so that waits keep their order and their limits pass sooner.
class FastClockEnv final : public platform::EnvWrapper {
 public:
  FastClockEnv() : EnvWrapper(platform::default_env()) {}

  platform::MonotonicTime monotonic_now() override {
    return EnvWrapper::monotonic_now() + std::chrono::nanoseconds(skipped_.load());
  }
  void sleep_for(std::chrono::nanoseconds duration) override {
    const auto slept = std::min<std::chrono::nanoseconds>(duration, std::chrono::milliseconds(5));
    EnvWrapper::sleep_for(slept);
    skipped_ += (duration - slept).count();
  }

 private:
  std::atomic<std::int64_t> skipped_{0};
};

}  // namespace

int main() {
  return shell::program_start([] {
    const bool page_gets_ready = !variable_is("STARTUP_PROBE_PAGE", "never");
    auto make_backend = [page_gets_ready]() -> std::unique_ptr<framework::Backend> {
      return std::make_unique<ProbeBackend>(page_gets_ready);
    };
    if (variable_is("STARTUP_PROBE_CLOCK", "fast")) {
      // Lives until the process ends: the watcher thread uses it to the last.
      static FastClockEnv fast_clock;
      shell::run_application(fast_clock, make_backend);
    }
    shell::run_application(platform::default_env(), make_backend);
  });
}

/*
 * Implements the reveal-test env and the helpers that build an application on the testing backend.
 * The env adds overrides for arguments, folders, file writes and thread spawning, and it records
 * each write under mutex_, waking wait_for_write. In lockstep mode, before the fake clock moves,
 * the env sends BARRIER_SCRIPT to the attached window and waits for its answer. Every evaluation
 * queued earlier has then been carried out. When the spawned watcher body returns, the env catches
 * up once more, detaches the window, ends the backend's loop and sets the shared end signal.
 * Without attach, catch-ups return at once and no loop is ended.
 */
#include "tests/reveal/reveal_fixture.hpp"

#include <future>
#include <stdexcept>

namespace reveal_test {

using framework::testing::RecordedRequest;
using framework::testing::TestingBackend;

void FakeClockEnv::attach(framework::WebviewWindow window, TestingBackend* backend) {
  std::lock_guard lock(mutex_);
  // Keeps its own handle, independent of the caller's copy.
  window_ = framework::clone_window_handle(window);
  backend_ = backend;
}

std::vector<Write> FakeClockEnv::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

bool FakeClockEnv::watcher_ended() const {
  std::lock_guard lock(end_signal_->mutex);
  return end_signal_->ended;
}

bool FakeClockEnv::wait_for_write(std::string_view data) {
  std::unique_lock lock(mutex_);
  // The predicate scans all writes, so a write that happened before the wait still counts. The
  // result is false only when WAIT_LIMIT passes.
  return changed_.wait_for(lock, WAIT_LIMIT, [&] {
    for (const Write& write : writes_) {
      if (write.data == data) return true;
    }
    return false;
  });
}

bool FakeClockEnv::wait_for_watcher_end() {
  std::unique_lock lock(end_signal_->mutex);
  return end_signal_->ended_changed.wait_for(lock, WAIT_LIMIT, [&] { return end_signal_->ended; });
}

std::vector<std::string> FakeClockEnv::command_line_arguments() {
  // By default the program sees one argument, its own name.
  if (arguments) return *arguments;
  return {"reveal_tests"};
}

std::optional<std::string> FakeClockEnv::known_folder(platform::KnownFolder folder) {
  // no_local_app_data wins over local_app_data. Every other folder, or an unset override, falls
  // through to the wrapped env.
  if (folder == platform::KnownFolder::local_app_data) {
    if (no_local_app_data) return std::nullopt;
    if (local_app_data) return local_app_data;
  }
  return EnvWrapper::known_folder(folder);
}

platform::Result<std::string> FakeClockEnv::executable_folder() {
  if (executable_folder_override) return *executable_folder_override;
  return EnvWrapper::executable_folder();
}

platform::Status FakeClockEnv::write_file(const std::string& path, std::string_view data) {
  {
    std::lock_guard lock(mutex_);
    // A write is recorded even when it is about to fail. Waiters are notified after the lock is
    // released.
    writes_.push_back(Write{path, std::string(data)});
  }
  changed_.notify_all();
  // With fail_writes the real file is left unwritten and the caller gets a system error with code
  // 13.
  if (fail_writes) return platform::fail(platform::Error::system("Permission denied", 13));
  return EnvWrapper::write_file(path, data);
}

void FakeClockEnv::before_the_clock_moves() {
  // With lockstep_until at 10 s, sleeps still wait for the window while elapsed() is under 10 s;
  // after that the clock moves without catching up.
  if (lockstep && elapsed() < lockstep_until) catch_up();
}

platform::Result<std::unique_ptr<platform::Thread>> FakeClockEnv::spawn_thread(
    platform::ThreadOptions options, std::function<void()> body) {
  if (fail_spawn)
    return platform::fail(platform::Error::system("Resource temporarily unavailable", 11));
  return EnvWrapper::spawn_thread(std::move(options),
                                  [this, signal = end_signal_, body = std::move(body)]() mutable {
                                    body();
                                    // Releases whatever the body captured before the end is
                                    // signalled, so a waiter that sees ended finds those captures
                                    // already gone.
                                    body = nullptr;
                                    thread_ended();
                                    // The env may be gone once the signal is given; only the signal
                                    // is touched.
                                    std::lock_guard lock(signal->mutex);
                                    signal->ended = true;
                                    signal->ended_changed.notify_all();
                                  });
}

// Waits until the window thread has carried out every request queued before this one.
void FakeClockEnv::catch_up() {
  std::optional<framework::WebviewWindow> window;
  {
    std::lock_guard lock(mutex_);
    // The window is copied under the lock but used outside it, so the wait below does not hold
    // mutex_, which write_file and attach also need.
    if (window_) window = framework::clone_window_handle(*window_);
  }
  if (!window) return;
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> caught_up = done->get_future();
  auto queued = framework::evaluate_script_with_callback(
      *window, std::string(BARRIER_SCRIPT), [done](std::string) { done->set_value(); });
  done.reset();  // a callback released uncalled breaks the promise, which also ends the wait
  // If nothing was queued there is nothing to wait for; otherwise the wait is bounded by
  // WAIT_LIMIT.
  if (queued) caught_up.wait_for(WAIT_LIMIT);
}

// The watcher has ended: let its last requests be carried out, then end the loop.
void FakeClockEnv::thread_ended() {
  catch_up();
  TestingBackend* backend;
  {
    std::lock_guard lock(mutex_);
    backend = backend_;
    // Detaching the window makes any later catch_up return at once.
    window_.reset();
  }
  // The loop is ended outside the lock, with the backend pointer read under it.
  if (backend) backend->end_loop(0);
}

framework::ApplicationContext test_context(std::string label) {
  framework::ApplicationContext context;
  context.identity.identifier = std::string(TEST_IDENTIFIER);
  framework::WindowSettings window;
  window.label = std::move(label);
  window.visible = false;
  window.url = framework::CustomUrl{*framework::parse_url("about:blank")};
  context.windows.push_back(std::move(window));
  context.embedded_assets = std::make_unique<framework::EmptyAssets>();
  return context;
}

BuiltApplication build_test_application(platform::Env& env, Hook hook,
                                        std::function<void(TestingBackend&)> configure,
                                        framework::ApplicationContext context) {
  auto backend = std::make_unique<TestingBackend>();
  TestingBackend* raw = backend.get();
  // Default: every script is answered with "null"; configure may replace this responder.
  set_responder(*raw, [](const std::string&) { return "null"; });
  if (configure) configure(*raw);
  framework::ApplicationBuilder builder = framework::new_application_builder();
  // The hook gets the raw backend pointer, which stays valid while the application owns the
  // backend.
  framework::attach_setup_hook(builder, [hook = std::move(hook), raw](framework::Application& app) {
    return hook(app, *raw);
  });
  auto application =
      framework::build_application(std::move(builder), std::move(context), env, std::move(backend));
  if (!application) throw std::runtime_error("build failed: " + application.error().display());
  return BuiltApplication{std::move(*application), raw};
}

void set_responder(TestingBackend& backend, Responder responder) {
  backend.set_script_responder(
      [responder = std::move(responder)](const std::string& script) -> std::optional<std::string> {
        // Checked before the test's responder, so a responder that refuses unknown scripts cannot
        // stall the fake clock.
        if (script == BARRIER_SCRIPT) return "null";
        return responder(script);
      });
}

std::vector<RecordedRequest> requests_of(const TestingBackend& backend,
                                         RecordedRequest::Kind kind) {
  std::vector<RecordedRequest> found;
  for (RecordedRequest& request : backend.requests()) {
    if (request.kind == kind) found.push_back(std::move(request));
  }
  return found;
}

int probe_count(const TestingBackend& backend) {
  int count = 0;
  for (const RecordedRequest& request :
       requests_of(backend, RecordedRequest::Kind::evaluate_with_callback)) {
    // The barrier is sent through the same evaluate-with-callback request, so it is filtered out
    // here.
    if (request.detail != BARRIER_SCRIPT) ++count;
  }
  return count;
}

}  // namespace reveal_test

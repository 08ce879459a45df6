/*
 * Stands in for a windowing backend. Each window call is appended to the backend's list of
 * requests, and its outcome comes from values the test set, read under the backend's mutex.
 * initialise makes wake the request queue's wake-up; run_loop sleeps on the condition variable
 * until it is woken or ended and runs each queued batch with the mutex released. The queue's lock
 * is taken before the backend's, so no method calls into the queue while holding the mutex.
 */
#include "framework/testing/testing_backend.hpp"

#include <algorithm>

namespace framework::testing {

using Kind = RecordedRequest::Kind;

class TestingWindow final : public NativeWindow {
 public:
  TestingWindow(TestingBackend& backend, std::string label, bool visible)
      : backend_(backend), label_(std::move(label)), visible_(visible) {}

  const std::string& label() const { return label_; }
  bool visible() const { return visible_; }  // with the backend's lock held

  platform::Status navigate(const Url& url) override {
    backend_.record({Kind::navigate, label_, url.href});
    return {};
  }

  void evaluate(std::string script, ScriptCallback callback) override {
    if (!callback) {
      backend_.record({Kind::evaluate, label_, script});
      return;
    }
    backend_.record({Kind::evaluate_with_callback, label_, script});
    // The responder is copied under the lock and called outside it, so it may call back into the
    // backend, such as requests(), without deadlocking.
    TestingBackend::ScriptResponder responder;
    {
      std::lock_guard lock(backend_.mutex_);
      responder = backend_.responder_;
    }
    // With no responder the answer is "null"; an empty answer from a responder keeps the callback
    // pending until run_loop releases it.
    auto result = responder ? responder(script) : std::optional<std::string>("null");
    if (result) {
      callback(std::move(*result));
      return;
    }
    std::lock_guard lock(backend_.mutex_);
    backend_.pending_.push_back(std::move(callback));
  }

  platform::Status show() override {
    backend_.record({Kind::show, label_, ""});
    std::lock_guard lock(backend_.mutex_);
    // A failing show_result_ leaves the window hidden and is returned unchanged.
    if (backend_.show_result_) visible_ = true;
    return backend_.show_result_;
  }

  platform::Status focus() override {
    backend_.record({Kind::focus, label_, ""});
    return {};
  }

  platform::Result<bool> is_visible() override {
    backend_.record({Kind::query_visible, label_, ""});
    std::lock_guard lock(backend_.mutex_);
    // A set visibility result overrides the own state of every window.
    if (backend_.visible_result_) return *backend_.visible_result_;
    return visible_;
  }

 private:
  TestingBackend& backend_;
  std::string label_;
  bool visible_;
};

TestingBackend::TestingBackend() = default;
TestingBackend::~TestingBackend() = default;

void TestingBackend::set_script_responder(ScriptResponder responder) {
  std::lock_guard lock(mutex_);
  responder_ = std::move(responder);
}

void TestingBackend::set_show_result(platform::Status result) {
  std::lock_guard lock(mutex_);
  show_result_ = std::move(result);
}

void TestingBackend::set_visible_result(platform::Result<bool> result) {
  std::lock_guard lock(mutex_);
  visible_result_ = std::move(result);
}

void TestingBackend::fail_window_creation(platform::Error error) {
  std::lock_guard lock(mutex_);
  creation_failure_ = std::move(error);
}

std::vector<RecordedRequest> TestingBackend::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool TestingBackend::window_visible(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto found = std::find_if(windows_.begin(), windows_.end(),
                            [&](const auto& window) { return window->label() == label; });
  // False for a label that no created window has; the first match decides.
  return found != windows_.end() && (*found)->visible();
}

std::string TestingBackend::invoke_key() const {
  std::lock_guard lock(mutex_);
  return setup_.invoke_key;
}

std::size_t TestingBackend::pending_callbacks() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

void TestingBackend::end_loop(int status) {
  // The queue's lock is taken before ours when it wakes us, so never while holding ours.
  if (setup_.queue) setup_.queue->stop_accepting();
  std::lock_guard lock(mutex_);
  // Only the first end counts; a later status is ignored.
  if (ended_) return;
  ended_ = true;
  status_ = status;
  changed_.notify_all();
}

platform::Status TestingBackend::initialise(BackendSetup setup) {
  // Taken before setup is moved into setup_.
  auto queue = setup.queue;
  {
    std::lock_guard lock(mutex_);
    setup_ = std::move(setup);
  }
  queue->set_wake([this] { wake(); });  // not under our lock: the queue's lock comes first
  return {};
}

platform::Result<std::shared_ptr<NativeWindow>> TestingBackend::create_window(
    const WindowSettings& settings) {
  // Recorded before the lock is taken, since record locks the same non-recursive mutex; a creation
  // that fails is still recorded.
  record({Kind::create_window, settings.label, ""});
  std::lock_guard lock(mutex_);
  if (creation_failure_) {
    // The failure is consumed, so only one creation fails.
    auto error = *std::exchange(creation_failure_, std::nullopt);
    return platform::fail(std::move(error));
  }
  auto window = std::make_shared<TestingWindow>(*this, settings.label, settings.visible);
  windows_.push_back(window);
  return std::shared_ptr<NativeWindow>(window);
}

int TestingBackend::run_loop() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return woken_ || ended_; });
    if (ended_) break;
    // Cleared before the batch runs, so a wake that arrives during run_queued brings another pass.
    woken_ = false;
    lock.unlock();
    setup_.queue->run_queued();
    lock.lock();
  }
  lock.unlock();
  setup_.queue->stop_accepting();  // not under our lock, as in end_loop
  lock.lock();
  auto released = std::move(pending_);
  // A moved-from vector holds no promised contents; clearing it makes it empty.
  pending_.clear();
  int status = status_;
  lock.unlock();
  released.clear();  // outside the lock: a callback may hold anything
  return status;
}

void TestingBackend::record(RecordedRequest request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(request));
}

void TestingBackend::wake() {
  std::lock_guard lock(mutex_);
  woken_ = true;
  changed_.notify_all();
}

}  // namespace framework::testing

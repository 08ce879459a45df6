#include <condition_variable>
#include <mutex>
#include <thread>

#include "framework/application.hpp"
#include "framework/backend.hpp"

namespace framework {

namespace {

platform::Error send_error() {
  return platform::Error::framework("failed to send the request to the event loop");
}

using Request = std::function<platform::Status(NativeWindow&)>;

// The one dispatch rule: at once on the window thread, queued in order from any other thread,
// refused once the loop takes no more requests.
platform::Status dispatch(const WebviewWindow& window, Request request) {
  const WindowState& state = *window.state();
  if (!state.queue->accepting()) return platform::fail(send_error());
  if (std::this_thread::get_id() == state.window_thread) return request(*state.native);
  auto task = [native = state.native, request = std::move(request)] { (void)request(*native); };
  if (!state.queue->push(std::move(task))) return platform::fail(send_error());
  return {};
}

// The answer of a visibility query made from another thread.
class VisibilityAnswer {
 public:
  void set(platform::Result<bool> answer) {
    std::lock_guard lock(mutex_);
    if (answer_) return;
    answer_ = std::move(answer);
    ready_.notify_all();
  }
  platform::Result<bool> wait() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return answer_.has_value(); });
    return *answer_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<platform::Result<bool>> answer_;
};

// Held by the queued query: released unanswered at loop end, it answers with an error, so the
// asking thread never waits for ever.
struct VisibilityResponder {
  explicit VisibilityResponder(std::shared_ptr<VisibilityAnswer> to) : answer(std::move(to)) {}
  VisibilityResponder(const VisibilityResponder&) = delete;
  VisibilityResponder& operator=(const VisibilityResponder&) = delete;
  std::shared_ptr<VisibilityAnswer> answer;
  ~VisibilityResponder() {
    answer->set(
        platform::fail(platform::Error::framework("the visibility query was not answered")));
  }
};

}  // namespace

const std::string& WebviewWindow::label() const {
  return state_->label;
}

WebviewWindow clone_window_handle(const WebviewWindow& window) {
  return WebviewWindow(window.state());
}

platform::Status navigate_window(const WebviewWindow& window, const Url& url) {
  return dispatch(window, [url](NativeWindow& native) { return native.navigate(url); });
}

platform::Status evaluate_script(const WebviewWindow& window, std::string script) {
  return dispatch(window, [script = std::move(script)](NativeWindow& native) {
    native.evaluate(script, nullptr);
    return platform::Status();
  });
}

platform::Status evaluate_script_with_callback(const WebviewWindow& window, std::string script,
                                               ScriptCallback callback) {
  // Shared so that the queued request stays copyable; the web view takes the callback over.
  auto slot = std::make_shared<ScriptCallback>(std::move(callback));
  return dispatch(window, [script = std::move(script), slot](NativeWindow& native) {
    native.evaluate(script, std::move(*slot));
    *slot = nullptr;
    return platform::Status();
  });
}

platform::Status show_window(const WebviewWindow& window) {
  return dispatch(window, [](NativeWindow& native) { return native.show(); });
}

platform::Status focus_window(const WebviewWindow& window) {
  return dispatch(window, [](NativeWindow& native) { return native.focus(); });
}

platform::Result<bool> query_window_visible(const WebviewWindow& window) {
  const WindowState& state = *window.state();
  if (!state.queue->accepting()) return platform::fail(send_error());
  if (std::this_thread::get_id() == state.window_thread) return state.native->is_visible();
  auto answer = std::make_shared<VisibilityAnswer>();
  auto responder = std::make_shared<VisibilityResponder>(answer);
  auto task = [native = state.native, responder = std::move(responder)] {
    responder->answer->set(native->is_visible());
  };
  if (!state.queue->push(std::move(task))) return platform::fail(send_error());
  return answer->wait();
}

}  // namespace framework

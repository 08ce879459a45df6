#pragma once

// An in-process backend for tests: no real window. The thread that runs the loop is the window
// thread; the test supplies script results and show or visibility outcomes and reads back every
// request the framework carried out.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/backend.hpp"

namespace framework::testing {

struct RecordedRequest {
  enum class Kind {
    create_window,
    navigate,
    evaluate,
    evaluate_with_callback,
    show,
    focus,
    query_visible
  };
  Kind kind;
  std::string window;  // label
  std::string detail;  // url for navigate, script text for evaluations, empty otherwise
  friend bool operator==(const RecordedRequest&, const RecordedRequest&) = default;
};

class TestingWindow;

class TestingBackend : public Backend {
 public:
  using ScriptResponder = std::function<std::optional<std::string>(const std::string& script)>;

  TestingBackend();
  ~TestingBackend() override;

  // Called on the window thread for each evaluation with a callback: the result text to deliver
  // at once, or nothing to keep the callback pending (never answered; released at loop end).
  // Default: always "null".
  void set_script_responder(ScriptResponder responder);
  void set_show_result(platform::Status result);           // default: success
  void set_visible_result(platform::Result<bool> result);  // default: the window's own state
  void fail_window_creation(platform::Error error);        // the next window creation fails
  std::vector<RecordedRequest> requests() const;           // thread-safe copy, in order
  bool window_visible(std::string_view label) const;
  // The per-run key the application handed over for pages' calls.
  std::string invoke_key() const;
  // Script callbacks still waiting for a result.
  std::size_t pending_callbacks() const;
  // Ends the loop with the status, from any thread; from then on queueing fails.
  void end_loop(int status);

  // Backend
  platform::Status initialise(BackendSetup setup) override;
  platform::Result<std::shared_ptr<NativeWindow>> create_window(
      const WindowSettings& settings) override;
  // Carries out queued requests until end_loop.
  int run_loop() override;

 private:
  friend class TestingWindow;
  void record(RecordedRequest request);
  void wake();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  BackendSetup setup_;
  std::vector<RecordedRequest> requests_;
  ScriptResponder responder_;
  platform::Status show_result_;
  std::optional<platform::Result<bool>> visible_result_;
  std::optional<platform::Error> creation_failure_;
  std::vector<std::shared_ptr<TestingWindow>> windows_;
  std::vector<ScriptCallback> pending_;
  bool woken_ = false;
  bool ended_ = false;
  int status_ = 0;
};

}  // namespace framework::testing

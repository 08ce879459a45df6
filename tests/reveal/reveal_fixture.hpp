#pragma once

// What the reveal tests share: an Env whose monotonic clock only moves when the watcher sleeps,
// that records every diagnostics write and tells when the watcher thread has ended, and a
// testing-backend application with a hidden "main" window.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/application.hpp"
#include "framework/testing/testing_backend.hpp"
#include "platform/env.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temporary_folder.hpp"

namespace reveal_test {

using namespace std::chrono_literals;

// Generous limit for anything a test waits for; reaching it is a failure, never a pass.
inline constexpr std::chrono::seconds WAIT_LIMIT{60};

// The script the fake clock sends to wait until the window thread has caught up.
inline constexpr std::string_view BARRIER_SCRIPT = "/* catch up */ null";

struct Write {
  std::string path;
  std::string data;
};

class FakeClockEnv : public test_support::FakeClockEnv {
 public:
  // Lockstep: each sleep first waits until the window thread has carried out everything the
  // watcher queued, so a probe is answered at the time it was sent.
  bool lockstep = true;
  // ... but only while less than this has elapsed.
  std::chrono::nanoseconds lockstep_until = std::chrono::hours(24);
  bool fail_writes = false;
  bool fail_spawn = false;
  std::optional<std::vector<std::string>> arguments;
  bool no_local_app_data = false;
  std::optional<std::string> local_app_data;
  std::optional<std::string> executable_folder_override;

  // The window the clock catches up with, and the backend whose loop ends with the watcher.
  void attach(framework::WebviewWindow window, framework::testing::TestingBackend* backend);

  std::vector<Write> writes() const;
  bool watcher_ended() const;
  // Waits (up to WAIT_LIMIT) until a write with this data has happened; false on time-out.
  bool wait_for_write(std::string_view data);
  bool wait_for_watcher_end();

  std::vector<std::string> command_line_arguments() override;
  std::optional<std::string> known_folder(platform::KnownFolder folder) override;
  platform::Result<std::string> executable_folder() override;
  platform::Status write_file(const std::string& path, std::string_view data) override;
  platform::Result<std::unique_ptr<platform::Thread>> spawn_thread(
      platform::ThreadOptions options, std::function<void()> body) override;

 protected:
  void before_the_clock_moves() override;

 private:
  void catch_up();
  void thread_ended();

  // Outlives the env: the watcher thread signals its end through it.
  struct EndSignal {
    std::mutex mutex;
    std::condition_variable ended_changed;
    bool ended = false;
  };
  std::shared_ptr<EndSignal> end_signal_ = std::make_shared<EndSignal>();
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Write> writes_;
  std::optional<framework::WebviewWindow> window_;
  framework::testing::TestingBackend* backend_ = nullptr;
};

using test_support::read_file;
using test_support::TemporaryFolder;

inline constexpr std::string_view TEST_IDENTIFIER = "org.belvorin.reveal-test";

// A context with one hidden window labelled `label`.
framework::ApplicationContext test_context(std::string label = "main");

using Hook =
    std::function<platform::Status(framework::Application&, framework::testing::TestingBackend&)>;

struct BuiltApplication {
  std::unique_ptr<framework::Application> application;
  framework::testing::TestingBackend* backend = nullptr;
};

// An application on the testing backend whose setup step is `hook`; `configure` runs on the
// backend before it is handed over.
BuiltApplication build_test_application(
    platform::Env& env, Hook hook,
    std::function<void(framework::testing::TestingBackend&)> configure = {},
    framework::ApplicationContext context = test_context());

using Responder = std::function<std::optional<std::string>(const std::string& script)>;
// The backend's responder; the fake clock's catch-up evaluations are always answered.
void set_responder(framework::testing::TestingBackend& backend, Responder responder);

// The recorded requests of one kind, in order.
std::vector<framework::testing::RecordedRequest> requests_of(
    const framework::testing::TestingBackend& backend,
    framework::testing::RecordedRequest::Kind kind);
// Probe requests only: the fake clock's catch-up evaluations left out.
int probe_count(const framework::testing::TestingBackend& backend);

}  // namespace reveal_test

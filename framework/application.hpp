#pragma once

// Our desktop web-view framework: builder, application, event loop, windows and their web views,
// the path resolver. Every window request goes through one dispatch rule: made on the window
// thread it runs at once; made on another thread it is queued to the event loop, in order, and it
// fails only once the loop no longer takes requests.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/application_context.hpp"
#include "framework/url.hpp"
#include "platform/env.hpp"
#include "platform/error.hpp"

namespace framework {

class Application;
class Backend;
struct WindowState;

using SetupHook = std::function<platform::Status(Application&)>;
// Receives the JSON text of a script's completion value ("null" when it threw or gave none).
using ScriptCallback = std::function<void(std::string)>;

// A shared handle to a window and its web view; copies refer to the same window.
class WebviewWindow {
 public:
  explicit WebviewWindow(std::shared_ptr<WindowState> state) : state_(std::move(state)) {}
  const std::string& label() const;
  const std::shared_ptr<WindowState>& state() const { return state_; }

 private:
  std::shared_ptr<WindowState> state_;
};

WebviewWindow clone_window_handle(const WebviewWindow& window);

platform::Status navigate_window(const WebviewWindow& window, const Url& url);
platform::Status evaluate_script(const WebviewWindow& window, std::string script);
// The callback is called once on the window thread with the result, or released uncalled.
platform::Status evaluate_script_with_callback(const WebviewWindow& window, std::string script,
                                               ScriptCallback callback);
platform::Status show_window(const WebviewWindow& window);
platform::Status focus_window(const WebviewWindow& window);
platform::Result<bool> query_window_visible(const WebviewWindow& window);

// The framework's folders; each fails with the framework error "unknown path" when its known
// folder cannot be found. None creates a folder.
class PathResolver {
 public:
  PathResolver(platform::Env& env, std::string identifier);
  platform::Result<std::string> resource_folder();   // folder of the running program
  platform::Result<std::string> data_folder();       // roaming app data joined with identifier
  platform::Result<std::string> log_folder();        // local app data, identifier, "logs"
  platform::Result<std::string> documents_folder();

 private:
  platform::Env& env_;
  std::string identifier_;
};

class ApplicationBuilder {
 public:
  ApplicationBuilder();
  ApplicationBuilder(ApplicationBuilder&&) noexcept;
  ApplicationBuilder& operator=(ApplicationBuilder&&) noexcept;
  ~ApplicationBuilder();

 private:
  friend void attach_setup_hook(ApplicationBuilder& builder, SetupHook hook);
  friend platform::Result<std::unique_ptr<Application>> build_application(
      ApplicationBuilder builder, ApplicationContext context, platform::Env& env,
      std::unique_ptr<Backend> backend);
  SetupHook setup_;
  std::string invoke_key_;  // per run, for the framework's own page-to-host calls
};

ApplicationBuilder new_application_builder();
// Replaces the builder's setup step (which does nothing) with the hook.
void attach_setup_hook(ApplicationBuilder& builder, SetupHook hook);
// Builds the application on the calling thread, which becomes the window thread. No window exists
// when it returns.
platform::Result<std::unique_ptr<Application>> build_application(
    ApplicationBuilder builder, ApplicationContext context, platform::Env& env,
    std::unique_ptr<Backend> backend);

// Runs the event loop: its first event creates the configured windows and calls the setup hook
// once; an error there is fatal (status 101). Ends the process with the loop's exit status.
[[noreturn]] void run_event_loop(std::unique_ptr<Application> application);

// As run_event_loop, but returns the loop's exit status instead of ending the process (tests).
int run_event_loop_until_end(Application& application);

class Application {
 public:
  virtual ~Application() = default;
  virtual platform::Env& env() = 0;
  virtual PathResolver& path_resolver() = 0;
  virtual const ApplicationContext& context() const = 0;
  virtual std::optional<WebviewWindow> find_window_by_label(std::string_view label) = 0;
};

}  // namespace framework

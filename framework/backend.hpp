#pragma once

// What the framework's core asks of a window toolkit. The core owns the dispatch rule, the ready
// event and the page-to-host command rules; a backend owns native windows, web views and the
// event loop. Every call except wake (through the queue) is made on the window thread.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "framework/application.hpp"
#include "framework/application_context.hpp"
#include "framework/request_queue.hpp"
#include "framework/url.hpp"
#include "platform/error.hpp"

namespace framework {

// One native window with its web view.
class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  virtual platform::Status navigate(const Url& url) = 0;
  // A null callback discards the result. Otherwise it is called once on the window thread with
  // the JSON text of the completion value ("null" when the script threw or gave none), or
  // released uncalled when the loop ends first.
  virtual void evaluate(std::string script, ScriptCallback callback) = 0;
  virtual platform::Status show() = 0;
  virtual platform::Status focus() = 0;
  virtual platform::Result<bool> is_visible() = 0;
};

// A page's call of a host command, as the page's channel delivers it.
struct PageMessage {
  std::string key;      // the run's key, as the channel sent it
  std::string address;  // as the page gave it
  std::string args;     // the JSON text of the page's arguments, not read here
  CommandCaller caller;
};

// Answers a page's message: the text the page's call is rejected with. No command of the
// framework's groups or of the application runs here, so every call ends in a rejection.
using PageMessageHandler = std::function<std::string(const PageMessage&)>;

struct BackendSetup {
  const ApplicationContext* context = nullptr;  // lives as long as the application
  std::shared_ptr<RequestQueue> queue;
  std::string invoke_key;  // the per-run key pages' calls carry
  PageMessageHandler page_message_handler;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Starts the toolkit on the calling thread, which becomes the window thread.
  virtual platform::Status initialise(BackendSetup setup) = 0;
  virtual platform::Result<std::shared_ptr<NativeWindow>> create_window(
      const WindowSettings& settings) = 0;
  // Runs the loop until it ends and returns its exit status. Before it returns the queue takes
  // no more requests and every pending script callback has been released.
  virtual int run_loop() = 0;
};

// A window handle's shared state.
struct WindowState {
  std::string label;
  std::shared_ptr<RequestQueue> queue;
  std::thread::id window_thread;
  std::shared_ptr<NativeWindow> native;
};

}  // namespace framework

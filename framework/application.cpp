/*
 * Builds and runs the one Application implementation. The builder holds the setup hook and a fresh
 * invoke key. build_application moves them, with the context and backend, into ApplicationImpl and
 * initialises the backend. run_event_loop first creates the configured windows and calls the hook,
 * then blocks in the backend's loop and afterwards closes the request queue. The backend's
 * page-message handler is bound to this object, which must therefore outlive the loop.
 */
#include "framework/application.hpp"

#include <array>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "framework/backend.hpp"
#include "framework/page_commands.hpp"
#include "platform/fatal.hpp"

namespace framework {

namespace {

// 128 bits from the system's random source, as hexadecimal text.
std::string new_invoke_key() {
  std::random_device source;
  std::string key;
  // Four 32-bit draws, each printed as eight hex digits, give 32 characters; digits holds eight
  // digits plus the terminator.
  for (int i = 0; i < 4; ++i) {
    std::array<char, 9> digits{};
    std::snprintf(digits.data(), digits.size(), "%08x", static_cast<unsigned>(source()));
    key += digits.data();
  }
  return key;
}

// The builder's default setup step, which succeeds without doing anything.
platform::Status do_nothing(Application&) {
  return {};
}

class ApplicationImpl final : public Application {
 public:
  ApplicationImpl(platform::Env& env, ApplicationContext context, std::unique_ptr<Backend> backend,
                  SetupHook setup, std::string invoke_key)
      : env_(env),
        context_(std::move(context)),
        resolver_(env, context_.identity.identifier),
        backend_(std::move(backend)),
        setup_(std::move(setup)),
        invoke_key_(std::move(invoke_key)),
        queue_(std::make_shared<RequestQueue>()),
        window_thread_(std::this_thread::get_id()) {}

  platform::Status initialise() {
    BackendSetup setup;
    setup.context = &context_;
    setup.queue = queue_;
    setup.invoke_key = invoke_key_;
    // The handler captures this and the key, so it is valid only while the application exists; it
    // yields the text the page's call is rejected with.
    setup.page_message_handler = [this](const PageMessage& message) {
      return answer_page_message(message, invoke_key_, context_.access_authority.get());
    };
    auto started = backend_->initialise(std::move(setup));
    // Backend errors that are not already framework errors are rewrapped as framework errors
    // carrying their display text.
    if (!started) return platform::fail(as_framework_error(started.error()));
    return {};
  }

  int run() {
    handle_ready_event();
    int status = backend_->run_loop();
    // The queue stops taking requests before the queued ones are released, so none can slip in
    // after the release.
    queue_->stop_accepting();
    queue_->release_queued();
    return status;
  }

  platform::Env& env() override { return env_; }
  PathResolver& path_resolver() override { return resolver_; }
  const ApplicationContext& context() const override { return context_; }

  // Linear search in creation order; the first window with the label wins, and entries with create
  // false are never found.
  std::optional<WebviewWindow> find_window_by_label(std::string_view label) override {
    for (const auto& window : windows_) {
      if (window.label() == label) return clone_window_handle(window);
    }
    return std::nullopt;
  }

 private:
  static platform::Error as_framework_error(const platform::Error& error) {
    if (error.kind() == platform::ErrorKind::framework) return error;
    return platform::Error::framework(error.display());
  }

  // The loop's first event: the configured windows, the asset setup (nothing to do with an empty
  // table), then the setup hook, taken out of its slot so that it never runs again.
  void handle_ready_event() {
    if (auto created = create_windows(); !created) {
      // fatal_error ends the process, so a failed window aborts setup before the hook runs.
      platform::fatal_error("Failed to setup app: " + created.error().display());
    }
    // exchange leaves setup_ null, so a second ready event finds no hook and returns.
    SetupHook hook = std::exchange(setup_, nullptr);
    if (!hook) return;
    if (auto done = hook(*this); !done) {
      platform::fatal_error("Failed to setup app: error encountered during setup hook: " +
                            done.error().display());
    }
  }

  platform::Status create_windows() {
    for (const auto& settings : context_.windows) {
      // The first backend failure stops the loop; windows created before it stay in windows_.
      if (!settings.create) continue;
      auto native = backend_->create_window(settings);
      if (!native) return platform::fail(native.error());
      auto state = std::make_shared<WindowState>(
          WindowState{settings.label, queue_, window_thread_, *std::move(native)});
      windows_.emplace_back(std::move(state));
    }
    return {};
  }

  platform::Env& env_;
  ApplicationContext context_;
  PathResolver resolver_;
  std::unique_ptr<Backend> backend_;
  SetupHook setup_;
  std::string invoke_key_;
  std::shared_ptr<RequestQueue> queue_;
  std::thread::id window_thread_;
  std::vector<WebviewWindow> windows_;
};

}  // namespace

// Each builder draws its own key when it is constructed.
ApplicationBuilder::ApplicationBuilder() : setup_(do_nothing), invoke_key_(new_invoke_key()) {}
ApplicationBuilder::ApplicationBuilder(ApplicationBuilder&&) noexcept = default;
ApplicationBuilder& ApplicationBuilder::operator=(ApplicationBuilder&&) noexcept = default;
ApplicationBuilder::~ApplicationBuilder() = default;

ApplicationBuilder new_application_builder() {
  return ApplicationBuilder();
}

void attach_setup_hook(ApplicationBuilder& builder, SetupHook hook) {
  builder.setup_ = std::move(hook);
}

platform::Result<std::unique_ptr<Application>> build_application(ApplicationBuilder builder,
                                                                 ApplicationContext context,
                                                                 platform::Env& env,
                                                                 std::unique_ptr<Backend> backend) {
  // A null backend fails before any application object exists.
  if (!backend) return platform::fail(platform::Error::framework("no window backend"));
  auto application =
      std::make_unique<ApplicationImpl>(env, std::move(context), std::move(backend),
                                        std::move(builder.setup_), std::move(builder.invoke_key_));
  // On failure the application, and with it the backend, is destroyed before the error is
  // returned.
  if (auto started = application->initialise(); !started) return platform::fail(started.error());
  return std::unique_ptr<Application>(std::move(application));
}

int run_event_loop_until_end(Application& application) {
  // Only ApplicationImpl has run; an Application of any other class is a fatal error.
  auto* ours = dynamic_cast<ApplicationImpl*>(&application);
  if (ours == nullptr) platform::fatal_error("the application was not built by build_application");
  return ours->run();
}

void run_event_loop(std::unique_ptr<Application> application) {
  // The process ends here, without unwinding the toolkit's windows.
  platform::exit_process(run_event_loop_until_end(*application));
}

}  // namespace framework

/*
 * Carries the process from main to the event loop. program_start prepares the process and runs the
 * body, turning any escaping exception into a fatal error. run_application builds the application
 * context on a thread of its own and points web-view data at the --config-dir folder when one is
 * given. It then builds the application with the setup hook and runs the event loop, and
 * debug_text renders error values for the fatal messages.
 */
#include "src/run_application.hpp"

#include <exception>
#include <optional>
#include <utility>

#include "config/application_context.hpp"
#include "platform/fatal.hpp"
#include "platform/process_start.hpp"
#include "src/option_scan.hpp"
#include "src/setup_hook.hpp"

namespace shell {

namespace {

// Escapes only quotes and backslashes; e.g. a"b becomes "a\"b".
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The diagnostic form of an error that follows a fatal message.
std::string debug_text(const platform::Error& error) {
  switch (error.kind()) {
    case platform::ErrorKind::system:
      return "Os { code: " + std::to_string(error.code()) + ", message: " + quoted(error.text()) +
             " }";
    case platform::ErrorKind::framework:
      return "Framework(" + quoted(error.text()) + ")";
    case platform::ErrorKind::url:
      return "Url(" + quoted(error.text()) + ")";
    case platform::ErrorKind::message:
      // Falls through to the shared return below, which also serves a kind outside the
      // enumerators.
      break;
  }
  return "Message(" + quoted(error.text()) + ")";
}

// Nothing may leave a thread body: an exception becomes this thread's fatal error.
template <class Body>
void fatal_on_exception(Body&& body) {
  try {
    body();
  } catch (const std::exception& exception) {
    platform::fatal_error(exception.what());
  } catch (...) {
    platform::fatal_error("unknown exception");
  }
}

}  // namespace

framework::ApplicationContext create_context_on_thread(platform::Env& env,
                                                       const ContextBuilder& build) {
  std::optional<framework::ApplicationContext> context;
  platform::ThreadOptions options{std::string(CONTEXT_THREAD_NAME), CONTEXT_THREAD_STACK};
  // The thread writes context through a reference, and this thread reads it only after join, which
  // orders the two accesses.
  auto thread = env.spawn_thread(std::move(options), [&context, &build] {
    // Set on the builder thread itself, so that a fatal error there is followed by the failure
    // line.
    platform::set_fatal_error_epilogue(std::string(CONTEXT_FAILURE_LINE));
    fatal_on_exception([&] { context.emplace(build()); });
  });
  if (!thread) {
    platform::fatal_error("unable to create thread with 8MiB stack: " + debug_text(thread.error()));
  }
  (*thread)->join();
  if (!context) {  // the thread ended without a record
    // Reached when the body ended without emplacing a context; the line and status 101 are then
    // written here instead.
    platform::write_standard_error(CONTEXT_FAILURE_LINE);
    platform::exit_process(101);
  }
  return std::move(*context);
}

void apply_config_dir(std::vector<framework::WindowSettings>& windows,
                      const std::vector<std::string>& arguments, PathJoin join) {
  // Only the first "--config-dir=" argument counts, and an empty value still counts as given.
  std::optional<std::string> config_dir = find_option_value(arguments, CONFIG_DIR_OPTION);
  if (!config_dir) return;
  for (framework::WindowSettings& window : windows) {
    window.data_directory = join(*config_dir, "webview");
  }
}

void run_application(platform::Env& env, const BackendFactory& make_backend) {
  framework::ApplicationContext context = create_context_on_thread(env, [] {
    return config::build_application_context(std::make_unique<framework::EmptyAssets>());
  });
  // Applied after the context is built and before the application, so every window entry gets the
  // folder.
  apply_config_dir(context.windows, env.command_line_arguments());

  framework::ApplicationBuilder builder = framework::new_application_builder();
  framework::attach_setup_hook(builder, &setup_hook);
  auto application =
      framework::build_application(std::move(builder), std::move(context), env, make_backend());
  if (!application) {
    platform::fatal_error(std::string(START_FAILURE_MESSAGE) + ": " +
                          debug_text(application.error()));
  }
  framework::run_event_loop(std::move(*application));
}

int program_start(const std::function<void()>& body) {
  platform::prepare_process_start();
  platform::set_current_thread_name("main");
  // Returns 0 only when body returns; run_application never does, so with shell_main the process
  // ends inside.
  fatal_on_exception(body);
  return 0;
}

}  // namespace shell

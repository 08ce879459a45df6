#pragma once

// Running the GTK backend inside a test: an application on the real toolkit, code run on the
// window thread while the loop runs, and waiting for a page with a generous limit.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "config/main_window_settings.hpp"
#include "framework/application.hpp"
#include "framework/backend.hpp"
#include "framework/gtk/gtk_backend.hpp"
#include "null_env.hpp"

namespace framework_tests {

// The main window exactly as the program configures it.
inline framework::WindowSettings main_entry() {
  return config::main_window_settings();
}

inline NullEnv& gtk_null_env() {
  static NullEnv env;
  return env;
}

// Builds the application on this thread, runs its loop and gives the loop's status. A test that
// never ends its loop fails after the limit instead of hanging. The backend is the GTK backend,
// or one that a test wraps around it.
inline int run_gtk_application(framework::ApplicationContext context, framework::SetupHook hook,
                               guint limit_seconds = 45,
                               std::unique_ptr<framework::Backend> backend = nullptr) {
  auto builder = framework::new_application_builder();
  framework::attach_setup_hook(builder, std::move(hook));
  if (!backend) backend = framework::gtk::new_gtk_backend();
  auto built = framework::build_application(std::move(builder), std::move(context), gtk_null_env(),
                                            std::move(backend));
  if (!built) {
    ADD_FAILURE() << "build_application: " << built.error().display();
    return -1;
  }
  guint limit = 0;
  limit = g_timeout_add_seconds(
      limit_seconds,
      [](gpointer id) -> gboolean {
        ADD_FAILURE() << "the loop did not end in time";
        *static_cast<guint*>(id) = 0;
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      &limit);
  int status = framework::run_event_loop_until_end(**built);
  if (limit != 0) g_source_remove(limit);
  return status;
}

// Runs the body on the window thread once the loop is idle.
inline void soon(std::function<void()> body) {
  auto* task = new std::function<void()>(std::move(body));
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Evaluates the script every 50 ms until `done` accepts its result, then calls `then` with it.
inline void wait_for_result(framework::WebviewWindow window, std::string script,
                            std::function<bool(const std::string&)> done,
                            std::function<void(std::string)> then) {
  auto shared_done = std::make_shared<std::function<bool(const std::string&)>>(std::move(done));
  auto shared_then = std::make_shared<std::function<void(std::string)>>(std::move(then));
  auto status = framework::evaluate_script_with_callback(window, script, [=](std::string result) {
    if ((*shared_done)(result)) {
      (*shared_then)(std::move(result));
      return;
    }
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 50,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(
            [=] { wait_for_result(window, script, *shared_done, *shared_then); }),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  });
  EXPECT_TRUE(status);
}

}  // namespace framework_tests

/*
 * Program entry: runs the application on the default environment and GTK backend, under
 * program_start's fatal handling.
 */
#include "framework/gtk/gtk_backend.hpp"
#include "platform/env.hpp"
#include "src/run_application.hpp"

namespace shell {

void shell_main() { run_application(platform::default_env(), &framework::gtk::new_gtk_backend); }

}  // namespace shell

int main() { return shell::program_start(&shell::shell_main); }

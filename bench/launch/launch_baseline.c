// The baseline of the launch benchmark: a bare GTK + WebKitGTK window that runs the workspace
// setup script, loads the start page hidden and shows itself the moment the page says that its
// start-up has finished. The page tells it through a script message; nothing polls.
//   launch_baseline PYTHON SETUP_SCRIPT WORKSPACE URL DATA_FOLDER
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

// Runs at document start in the top frame, before any element exists, which is why
// `documentElement` is read with `?.`. The observer watches `data-startup` on every node, though
// only the root element's value counts. Once that value is 'ready' or 'error', the observer
// disconnects, so each document posts its path at most once. The handler name must match the one
// registered in new_web_view.
static const char kReadyObserver[] =
    "(() => {"
    "const finished = () => ['ready', 'error'].includes(document.documentElement?.dataset.startup);"
    "const observer = new MutationObserver(() => {"
    "  if (!finished()) return;"
    "  observer.disconnect();"
    "  window.webkit.messageHandlers.startupFinished.postMessage(location.pathname);"
    "});"
    "observer.observe(document, {subtree: true, attributes: true, attributeFilter: "
    "['data-startup']});"
    "})();";

// Runs PYTHON with SETUP_SCRIPT, `--root WORKSPACE --edition standard`, discards its stdout and
// waits for it to finish. Both a failed spawn and a failing exit status set `error`, so the
// message below is always available.
static gboolean run_setup_script(char** argv) {
  char* command[] = {argv[1], argv[2], "--root", argv[3], "--edition", "standard", NULL};
  int status = 0;
  GError* error = NULL;
  if (!g_spawn_sync(NULL, command, NULL, G_SPAWN_STDOUT_TO_DEV_NULL, NULL, NULL, NULL, NULL,
                    &status, &error) ||
      !g_spawn_check_wait_status(status, &error)) {
    fprintf(stderr, "setup script failed: %s\n", error->message);
    g_error_free(error);
    return FALSE;
  }
  return TRUE;
}

// The user data is the main window. The posted path is ignored. "revealed" is flushed at once so
// that a process reading stdout sees the reveal without buffering delay.
static void on_startup_finished(WebKitUserContentManager* manager, WebKitJavascriptResult* result,
                                gpointer window) {
  (void)manager;
  (void)result;
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_window_present(GTK_WINDOW(window));
  printf("revealed\n");
  fflush(stdout);
}

static WebKitWebView* new_web_view(const char* data_folder) {
  // The cache lives in a "cache" folder inside DATA_FOLDER, next to the other website data.
  char* cache = g_build_filename(data_folder, "cache", NULL);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_folder, "base-cache-directory", cache, NULL);
  g_free(cache);
  // The page is on the loopback address only: no proxy applies.
  webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY,
                                                         NULL);
  // The context keeps its own reference to the data manager, so the local one is released. The
  // same holds for the script after adding it, and for the context once the view holds it.
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(kReadyObserver, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // Registering "startupFinished" creates `window.webkit.messageHandlers.startupFinished` for the
  // page. It also sets the detail of the signal connected in main.
  webkit_user_content_manager_register_script_message_handler(content, "startupFinished");
  GtkWidget* view = g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                 "user-content-manager", content, NULL);
  g_object_unref(context);
  return WEBKIT_WEB_VIEW(view);
}

int main(int argc, char** argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: %s PYTHON SETUP_SCRIPT WORKSPACE URL DATA_FOLDER\n", argv[0]);
    return 2;
  }
  // gtk_init_check reports a missing display instead of aborting, which gives exit status 2, the
  // same as a usage error.
  if (!gtk_init_check(NULL, NULL)) {
    fprintf(stderr, "no display\n");
    return 2;
  }
  // No window exists until the setup script has succeeded. A setup failure exits with 1.
  if (!run_setup_script(argv)) return 1;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Launch baseline");
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 960);
  // Maximized but not shown: only on_startup_finished makes the window visible.
  gtk_window_maximize(GTK_WINDOW(window));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  WebKitWebView* view = new_web_view(argv[5]);
  g_signal_connect(webkit_web_view_get_user_content_manager(view),
                   "script-message-received::startupFinished", G_CALLBACK(on_startup_finished),
                   window);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // Realizes the window without mapping it, so the page loads while nothing is on screen.
  gtk_widget_realize(window);
  // The load starts only after the message handler is connected, so the startup message cannot
  // arrive unhandled.
  webkit_web_view_load_uri(view, argv[4]);
  gtk_main();
  return 0;
}

/*
 * Builds one top-level GTK window around a WebKit view and runs it for the backend. build applies
 * the window settings, wires the page channel into a fresh content manager and starts the first
 * load. Page calls arrive through on_page_message. answer_page_call refuses them while a load sits
 * between start and commit, and otherwise passes them to the shared page_messages handler. Script
 * evaluations are tracked by id in the shared PendingScripts registry, and on_evaluated looks the
 * callback up there when WebKit finishes. on_destroy nulls window_ and view_, so each public
 * method checks closed() before it touches GTK.
 */
#include "framework/gtk/gtk_webview_window.hpp"

#include <cstring>
#include <variant>

#include "framework/gtk/callback_guard.hpp"
#include "framework/gtk/page_call_reader.hpp"
#include "framework/gtk/page_channel_script.hpp"
#include "framework/gtk/script_result.hpp"
#include "framework/gtk/web_view_data.hpp"
#include "framework/page_commands.hpp"

namespace framework::gtk {

namespace {

platform::Error closed_error() {
  return platform::Error::framework("the window is closed");
}

// Truncates toward zero rather than rounding, so 799.7 becomes 799.
int logical(double pixels) {
  return static_cast<int>(pixels);
}

// Runs in the top frame's document before any page script; in the page's own world without a
// world name.
void add_top_frame_script(WebKitUserContentManager* content, const std::string& source,
                          const char* world) {
  const auto frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
  const auto time = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
  // A non-null world name puts the script in that isolated world, where the page's own scripts
  // cannot reach it.
  WebKitUserScript* script =
      world != nullptr
          ? webkit_user_script_new_for_world(source.c_str(), frames, time, world, nullptr, nullptr)
          : webkit_user_script_new(source.c_str(), frames, time, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  // The content manager keeps its own reference, so the local one is dropped here.
  webkit_user_script_unref(script);
}

// The answer goes to the page as a C string: a NUL the page put into its call must not cut it.
std::string without_nul(std::string text) {
  // The search resumes at the replaced position; the three replacement bytes hold no NUL, so the
  // loop always moves on and ends.
  for (std::size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', at)) {
    text.replace(at, 1, "\xEF\xBF\xBD");
  }
  return text;
}

void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back ownership of the PendingScript that evaluate released into the async call, so it is
  // freed on every path, including a throwing callback.
  std::unique_ptr<PendingScript> pending(static_cast<PendingScript*>(data));
  guarded([&] {
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    // The error text is dropped: a failed or throwing script reaches the callback as the same
    // "null" as a value without a JSON form.
    if (error != nullptr) g_error_free(error);
    auto registry = pending->registry.lock();
    // The registry may already be gone (weak_ptr expired), or the id may be 0 for an evaluation
    // without a callback; either way callback stays empty and nothing is called.
    auto callback = pending->id != 0 && registry ? registry->take(pending->id) : std::nullopt;
    // Only a value that someone reads is converted. A throw gives no value and an error.
    std::string text = "null";
    if (value != nullptr) {
      if (callback && *callback) text = script_result_text(value);
      // The value is released whether or not it was converted.
      g_object_unref(value);
    }
    if (callback && *callback) (*callback)(std::move(text));
  });
}

void apply_window_switches(GtkWindow* window, const WindowSettings& settings) {
  gtk_window_set_resizable(window, settings.resizable);
  gtk_window_set_decorated(window, settings.decorations);
  gtk_window_set_deletable(window, settings.closable);
  gtk_window_set_skip_taskbar_hint(window, settings.skip_taskbar);
  gtk_window_set_keep_above(window, settings.always_on_top);
  gtk_window_set_keep_below(window, settings.always_on_bottom);
  gtk_window_set_focus_on_map(window, settings.focus);
  gtk_window_set_accept_focus(window, settings.focusable);
  // Sticking, centering and moving happen only when requested, so GTK's own defaults stay in place
  // otherwise.
  if (settings.visible_on_all_workspaces) gtk_window_stick(window);
  if (settings.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  // A position is applied only when both coordinates are given; a lone x or y is ignored.
  if (settings.x && settings.y) gtk_window_move(window, logical(*settings.x), logical(*settings.y));
  if (settings.fullscreen) gtk_window_fullscreen(window);
  if (settings.maximized) {
    // Realized first, so that GDK records the state of the hidden window and hands it to the
    // window manager when the window is mapped.
    gtk_widget_realize(GTK_WIDGET(window));
    gtk_window_maximize(window);
  }
}

void apply_size(GtkWidget* widget, const WindowSettings& settings) {
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_default_size(window, logical(settings.width), logical(settings.height));
  if (settings.min_width || settings.min_height) {
    // -1 leaves that dimension to GTK, so a minimum width alone does not fix the height.
    gtk_widget_set_size_request(widget, settings.min_width ? logical(*settings.min_width) : -1,
                                settings.min_height ? logical(*settings.min_height) : -1);
  }
  if (settings.max_width || settings.max_height) {
    GdkGeometry geometry{};
    // G_MAXSHORT stands in for the unset side, because GDK_HINT_MAX_SIZE always constrains both
    // dimensions.
    geometry.max_width = settings.max_width ? logical(*settings.max_width) : G_MAXSHORT;
    geometry.max_height = settings.max_height ? logical(*settings.max_height) : G_MAXSHORT;
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MAX_SIZE);
  }
}

void apply_web_view_settings(WebKitWebView* view, const WindowSettings& settings) {
  WebKitSettings* web = webkit_web_view_get_settings(view);
  if (settings.user_agent) webkit_settings_set_user_agent(web, settings.user_agent->c_str());
  if (settings.devtools) webkit_settings_set_enable_developer_extras(web, *settings.devtools);
  if (settings.javascript_disabled) webkit_settings_set_enable_javascript(web, FALSE);
  if (settings.background_color) {
    const auto& c = *settings.background_color;
    // Channels are scaled from 0–255 to GDK's 0.0–1.0, so an alpha of 128 becomes about 0.502.
    GdkRGBA color{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
    webkit_web_view_set_background_color(view, &color);
  }
}

std::vector<std::uint8_t> pixels_of(GdkPixbuf* icon) {
  int width = gdk_pixbuf_get_width(icon), height = gdk_pixbuf_get_height(icon);
  int channels = gdk_pixbuf_get_n_channels(icon), stride = gdk_pixbuf_get_rowstride(icon);
  const guchar* pixels = gdk_pixbuf_read_pixels(icon);
  std::vector<std::uint8_t> rgba;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Rows are stepped by rowstride, which may include padding. With width 2, 3 channels and
      // stride 8, pixel (1,1) starts at byte 8 + 3 = 11.
      const guchar* pixel = pixels + y * stride + x * channels;
      rgba.insert(rgba.end(), pixel, pixel + 3);
      // Pixbufs without an alpha channel are reported as fully opaque, so the result is always 4
      // bytes per pixel.
      rgba.push_back(channels == 4 ? pixel[3] : 255);
    }
  }
  return rgba;
}

}  // namespace

GtkWebviewWindow::GtkWebviewWindow(std::string label, WindowShared& shared)
    : label_(std::move(label)), shared_(shared) {}

GtkWebviewWindow::~GtkWebviewWindow() {
  // Removes every handler that was connected with this object as user data, so no GTK signal can
  // reach a deleted window. After on_destroy, window_ is null and nothing is left to disconnect.
  if (window_ != nullptr) g_signal_handlers_disconnect_by_data(window_, this);
}

void GtkWebviewWindow::build(const WindowSettings& settings) {
  build_window(settings);
  build_web_view(settings);
  // Connected after both builders, so the window is treated as open only once its view exists.
  // Showing comes last, so every setting is in place before the window is mapped.
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  if (settings.visible) gtk_widget_show(window_);
}

void GtkWebviewWindow::build_window(const WindowSettings& settings) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), settings.title.c_str());
  apply_size(window_, settings);
  apply_window_switches(GTK_WINDOW(window_), settings);
  if (shared_.icon != nullptr) gtk_window_set_icon(GTK_WINDOW(window_), shared_.icon);
}

void GtkWebviewWindow::build_web_view(const WindowSettings& settings) {
  WebKitWebContext* context = web_context_for(settings);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The detail after "::" selects only messages posted to this handler name.
  std::string signal = std::string("script-message-with-reply-received::") + page_channel_name;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_page_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, page_channel_name,
                                                                         page_channel_world);
  add_top_frame_script(content, page_channel_script(shared_.invoke_key), page_channel_world);
  add_top_frame_script(content, page_bridge_script(), nullptr);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                       "user-content-manager", content, nullptr));
  // The view holds its own references after construction, so the local ones from web_context_for
  // and the content manager are dropped.
  g_object_unref(content);
  g_object_unref(context);
  // Tracks loads so that answer_page_call can refuse calls made by a document that is being
  // replaced.
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  apply_web_view_settings(view_, settings);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));

  // Embedded assets are served by nothing here (the table is empty): such a window stays blank.
  if (const auto* external = std::get_if<ExternalUrl>(&settings.url)) {
    webkit_web_view_load_uri(view_, external->url.href.c_str());
  } else if (const auto* custom = std::get_if<CustomUrl>(&settings.url)) {
    webkit_web_view_load_uri(view_, custom->url.href.c_str());
  }
}

platform::Status GtkWebviewWindow::navigate(const Url& url) {
  if (closed()) return platform::fail(closed_error());
  webkit_web_view_load_uri(view_, url.href.c_str());
  return {};
}

void GtkWebviewWindow::evaluate(std::string script, ScriptCallback callback) {
  if (closed()) return;  // the callback is released uncalled
  // The PendingScript carries a weak reference to the registry, not the callback itself, so an
  // answer that arrives after the registry is gone finds nothing to call.
  auto pending = std::make_unique<PendingScript>();
  pending->registry = shared_.scripts;
  // Without a callback, id stays 0 and on_evaluated skips both the lookup and the JSON conversion.
  if (callback) pending->id = shared_.scripts->add(std::move(callback));
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, on_evaluated, pending.release());
}

platform::Status GtkWebviewWindow::show() {
  if (closed()) return platform::fail(closed_error());
  gtk_widget_show(window_);
  return {};
}

platform::Status GtkWebviewWindow::focus() {
  if (closed()) return platform::fail(closed_error());
  gtk_window_present(GTK_WINDOW(window_));
  return {};
}

platform::Result<bool> GtkWebviewWindow::is_visible() {
  if (closed()) return platform::fail(closed_error());
  return gtk_widget_get_visible(window_) != FALSE;
}

platform::Result<WindowFacts> GtkWebviewWindow::facts() const {
  if (closed()) return platform::fail(closed_error());
  GtkWindow* window = GTK_WINDOW(window_);
  WindowFacts facts;
  if (const char* title = gtk_window_get_title(window)) facts.title = title;
  facts.visible = gtk_widget_get_visible(window_);
  GdkWindow* native = gtk_widget_get_window(window_);
  // Once realized, the GDK state reflects what the window manager applied. Before that, GTK's own
  // flag is the only source.
  facts.maximized = native != nullptr
                        ? (gdk_window_get_state(native) & GDK_WINDOW_STATE_MAXIMIZED) != 0
                        : gtk_window_is_maximized(window);
  facts.resizable = gtk_window_get_resizable(window);
  facts.focused = gtk_window_is_active(window);
  gtk_window_get_size(window, &facts.width, &facts.height);
  gtk_window_get_default_size(window, &facts.default_width, &facts.default_height);
  GtkRequisition minimum{};
  // Only the minimum size is asked for; the natural size is not needed.
  gtk_widget_get_preferred_size(window_, &minimum, nullptr);
  facts.minimum_width = minimum.width;
  facts.minimum_height = minimum.height;
  if (GdkPixbuf* icon = gtk_window_get_icon(window)) {
    facts.icon_width = gdk_pixbuf_get_width(icon);
    facts.icon_height = gdk_pixbuf_get_height(icon);
    facts.icon_rgba = pixels_of(icon);
  }
  WebKitWebsiteDataManager* data = webkit_web_view_get_website_data_manager(view_);
  if (const char* folder = webkit_website_data_manager_get_base_data_directory(data)) {
    facts.data_folder = folder;
  }
  if (const char* address = webkit_web_view_get_uri(view_)) facts.address = address;
  return facts;
}

platform::Status GtkWebviewWindow::close() {
  if (closed()) return platform::fail(closed_error());
  if (gtk_widget_get_mapped(window_)) {
    gtk_window_close(GTK_WINDOW(window_));
    return {};
  }
  // GTK ignores a close request for a window that is not on screen: the same delete event is
  // delivered by hand, and its default handling destroys the window.
  GdkEvent* event = gdk_event_new(GDK_DELETE);
  gboolean kept = FALSE;
  g_signal_emit_by_name(window_, "delete-event", event, &kept);
  gdk_event_free(event);
  // A delete-event handler may already have destroyed the window, which on_destroy marks by
  // nulling window_. The second check keeps it from being destroyed twice.
  if (!kept && !closed()) gtk_widget_destroy(window_);
  return {};
}

void GtkWebviewWindow::destroy() {
  // Idempotent: calling it again after the window is gone does nothing.
  if (!closed()) gtk_widget_destroy(window_);
}

void GtkWebviewWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<GtkWebviewWindow*>(self);
  guarded([&] {
    // Cleared before on_destroyed runs, so the shared callback already sees this window as closed.
    window->window_ = nullptr;
    window->view_ = nullptr;
    if (window->shared_.on_destroyed) window->shared_.on_destroyed();
  });
}

void GtkWebviewWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // From the start of a load until the new document is committed (or the load has failed) the
  // old document still runs.
  static_cast<GtkWebviewWindow*>(self)->navigating_ =
      event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED;
}

gboolean GtkWebviewWindow::on_page_message(WebKitUserContentManager*, JSCValue* message,
                                           WebKitScriptMessageReply* reply, gpointer self) {
  auto* window = static_cast<GtkWebviewWindow*>(self);
  guarded([&] {
    const std::string answer = without_nul(window->answer_page_call(message));
    // Every answer, whatever it says, goes back through the reply's error-message path, so the
    // channel script receives it as a rejection carrying the text.
    webkit_script_message_reply_return_error_message(reply, answer.c_str());
  });
  // TRUE tells WebKit that the reply has been handled.
  return TRUE;
}

std::string GtkWebviewWindow::answer_page_call(JSCValue* message) const {
  // Checked before the message is read, so a call made during navigation costs no conversion.
  if (navigating_) return std::string(NAVIGATING_TEXT);
  PageCall call = read_page_call(message);
  if (!call.refusal.empty()) return std::string(call.refusal);
  // The origin is the one the channel read from the document that made the call.
  PageMessage page{std::move(call.key),
                   std::move(call.address),
                   std::move(call.args),
                   {label_, label_, std::move(call.origin)}};
  // The label fills both label fields of the page message. With no handler installed, each call
  // gets the not-handled answer for an empty command name.
  return shared_.page_messages ? shared_.page_messages(page) : command_not_handled_text("");
}

}  // namespace framework::gtk

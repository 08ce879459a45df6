#pragma once

// One GtkWindow holding one WebKitWebView, made from a window entry.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "framework/backend.hpp"
#include "framework/gtk/gtk_backend.hpp"
#include "framework/gtk/pending_scripts.hpp"

namespace framework::gtk {

// What every window of one backend shares.
struct WindowShared {
  std::shared_ptr<PendingScripts> scripts = std::make_shared<PendingScripts>();
  PageMessageHandler page_messages;
  std::string invoke_key;
  GdkPixbuf* icon = nullptr;           // owned by the backend; nothing when the context has none
  std::function<void()> on_destroyed;  // after a window is gone
};

class GtkWebviewWindow final : public NativeWindow {
 public:
  GtkWebviewWindow(std::string label, WindowShared& shared);
  ~GtkWebviewWindow() override;
  GtkWebviewWindow(const GtkWebviewWindow&) = delete;
  GtkWebviewWindow& operator=(const GtkWebviewWindow&) = delete;

  // Builds the window hidden unless the entry says visible, and starts its first load.
  void build(const WindowSettings& settings);
  bool closed() const { return window_ == nullptr; }

  platform::Status navigate(const Url& url) override;
  void evaluate(std::string script, ScriptCallback callback) override;
  platform::Status show() override;
  platform::Status focus() override;
  platform::Result<bool> is_visible() override;

  platform::Result<WindowFacts> facts() const;
  platform::Status close();
  // Destroys a window still open (the backend's end).
  void destroy();

 private:
  void build_window(const WindowSettings& settings);
  void build_web_view(const WindowSettings& settings);
  static void on_destroy(GtkWidget* widget, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_page_message(WebKitUserContentManager* manager, JSCValue* message,
                                  WebKitScriptMessageReply* reply, gpointer self);
  std::string answer_page_call(JSCValue* message) const;

  std::string label_;
  WindowShared& shared_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool navigating_ = false;  // a load has started and its document is not committed yet
};

}  // namespace framework::gtk

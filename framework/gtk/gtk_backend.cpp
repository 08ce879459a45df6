/*
 * Implements the GTK backend. initialise starts GTK, installs the default icon and routes the
 * request queue's wake to GLib idle sources. create_window builds GtkWebviewWindow objects that
 * share one WindowShared record, holding the icon, invoke key, page-message handler, destroy
 * callback and scripts. run_loop runs gtk_main until the last window is destroyed. window_facts
 * and close_window reach a GTK window only from its window thread.
 */
#include "framework/gtk/gtk_backend.hpp"

#include <gtk/gtk.h>

#include <thread>
#include <vector>

#include "framework/gtk/callback_guard.hpp"
#include "framework/gtk/gtk_webview_window.hpp"

namespace framework::gtk {

namespace {

// The queue's wake-up: one idle source per batch on the default main context. The source holds
// only a weak reference, so one that outlives its application does nothing.
gboolean run_queued_requests(gpointer data) {
  // data is the heap weak_ptr made by the wake lambda; release_queue_reference frees it when the
  // source is removed, not this function.
  auto* queue = static_cast<std::weak_ptr<RequestQueue>*>(data);
  guarded([&] {
    if (auto alive = queue->lock()) alive->run_queued();
  });
  // Removing the source after one call means each wake runs at most one batch.
  return G_SOURCE_REMOVE;
}

void release_queue_reference(gpointer data) {
  delete static_cast<std::weak_ptr<RequestQueue>*>(data);
}

platform::Result<GdkPixbuf*> icon_from(const Image& image) {
  // A 16 by 16 icon needs 16 × 16 × 4 = 1024 bytes; a zero dimension or a size mismatch is refused
  // before GTK reads the data.
  const std::size_t expected = std::size_t{image.width} * image.height * 4;
  if (image.width == 0 || image.height == 0 || image.rgba.size() != expected) {
    return platform::fail(platform::Error::framework("the default window icon is malformed"));
  }
  // g_bytes_new copies the pixels, and the pixbuf takes its own reference, so dropping ours below
  // leaves the data alive for the icon.
  GBytes* pixels = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* icon =
      gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                static_cast<int>(image.height), static_cast<int>(image.width * 4));
  g_bytes_unref(pixels);
  return icon;
}

class GtkBackend final : public Backend {
 public:
  ~GtkBackend() override {
    // Windows are destroyed before the icon reference is dropped.
    for (auto& window : windows_) window->destroy();
    if (shared_.icon != nullptr) g_object_unref(shared_.icon);
  }

  platform::Status initialise(BackendSetup setup) override {
    // Without the arguments: GTK must strip nothing from the process's own command line.
    if (!gtk_init_check(nullptr, nullptr)) {
      return platform::fail(platform::Error::framework("cannot open the display"));
    }
    setup_ = std::move(setup);
    if (setup_.context != nullptr && setup_.context->default_window_icon) {
      auto icon = icon_from(*setup_.context->default_window_icon);
      if (!icon) return platform::fail(icon.error());
      // The backend owns this reference and releases it in its destructor.
      shared_.icon = *icon;
      gtk_window_set_default_icon(shared_.icon);
    }
    shared_.invoke_key = setup_.invoke_key;
    shared_.page_messages = setup_.page_message_handler;
    shared_.on_destroyed = [this] { on_window_destroyed(); };
    std::weak_ptr<RequestQueue> queue = setup_.queue;
    // Each wake adds a fresh idle source to the default main context, so the batch runs on the
    // thread running gtk_main whichever thread woke it.
    setup_.queue->set_wake([queue] {
      g_idle_add_full(G_PRIORITY_DEFAULT, run_queued_requests,
                      new std::weak_ptr<RequestQueue>(queue), release_queue_reference);
    });
    return {};
  }

  platform::Result<std::shared_ptr<NativeWindow>> create_window(
      const WindowSettings& settings) override {
    auto window = std::make_shared<GtkWebviewWindow>(settings.label, shared_);
    window->build(settings);
    windows_.push_back(window);
    ++open_windows_;
    return std::shared_ptr<NativeWindow>(window);
  }

  int run_loop() override {
    // If the last window was destroyed before the loop started, gtk_main is skipped and the loop
    // ends at once.
    if (!quit_requested_) gtk_main();
    setup_.queue->stop_accepting();
    // Pending script callbacks are released uncalled once the queue refuses new requests.
    shared_.scripts->release_all();
    return status_;
  }

 private:
  // Closing the last window ends the loop with status 0.
  void on_window_destroyed() {
    // With two windows, the first destruction leaves one open and returns; the second reaches zero
    // and ends the loop.
    if (--open_windows_ > 0) return;
    status_ = 0;
    quit_requested_ = true;
    // gtk_main_quit is called only inside gtk_main; before the loop starts, quit_requested_ makes
    // run_loop skip it.
    if (gtk_main_level() > 0) gtk_main_quit();
  }

  BackendSetup setup_;
  WindowShared shared_;
  std::vector<std::shared_ptr<GtkWebviewWindow>> windows_;
  int open_windows_ = 0;
  bool quit_requested_ = false;
  int status_ = 0;
};

GtkWebviewWindow* gtk_window_of(const WebviewWindow& window) {
  const auto& state = *window.state();
  // On any other thread the lookup gives null, so both free functions fail without touching GTK.
  if (std::this_thread::get_id() != state.window_thread) return nullptr;
  // A native window of another backend casts to null and takes the same failure.
  return dynamic_cast<GtkWebviewWindow*>(state.native.get());
}

}  // namespace

std::unique_ptr<Backend> new_gtk_backend() {
  return std::make_unique<GtkBackend>();
}

platform::Result<WindowFacts> window_facts(const WebviewWindow& window) {
  auto* native = gtk_window_of(window);
  if (native == nullptr) {
    return platform::fail(platform::Error::framework("not a GTK window on its window thread"));
  }
  return native->facts();
}

platform::Status close_window(const WebviewWindow& window) {
  auto* native = gtk_window_of(window);
  if (native == nullptr) {
    return platform::fail(platform::Error::framework("not a GTK window on its window thread"));
  }
  return native->close();
}

}  // namespace framework::gtk

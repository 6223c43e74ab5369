// Zoom keys and the zoom level, which a WebKitGTK view has no keys for.
// Like the other browser keys (browser_keys_gtk.cpp) they reach the page
// first: the window's handlers connected after its own see only keys and
// wheel turns that the page left unhandled.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "base/trampoline.h"
#include "shell/window.h"
#include "gtk/runtime.h"

namespace korrid::shell {

namespace gtk {

namespace {

constexpr guint kTitleMoment = 1500;  // ms that a title's addition stays

void report(Runtime& runtime, WindowEntry& entry, ZoomKey key) {
  auto hook = entry.settings.on_zoom_key;
  if (!hook) return;
  Window window = Access::window(runtime.handle(), entry.label);
  hook(window, key);
}

std::optional<ZoomKey> zoom_key(const GdkEventKey& key) {
  const auto modifiers = key.state & gtk_accelerator_get_default_mod_mask();
  // Shift is how most layouts reach plus.
  if ((modifiers & ~GDK_SHIFT_MASK) != GDK_CONTROL_MASK) return std::nullopt;
  switch (key.keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      return ZoomKey::In;
    case GDK_KEY_minus:
    case GDK_KEY_underscore:
    case GDK_KEY_KP_Subtract:
      return ZoomKey::Out;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
    case GDK_KEY_KP_Insert:  // the keypad's 0 with Num Lock off
      return modifiers == GDK_CONTROL_MASK ? std::optional(ZoomKey::Reset) : std::nullopt;
    default:
      return std::nullopt;
  }
}

template <class Event, class Decide>
gboolean with_entry(const char* what, gpointer data, Event* event, Decide decide) {
  return trampoline(what, FALSE, [&]() -> gboolean {
    auto* ref = static_cast<RuntimeRef*>(data);
    auto runtime = ref->runtime.lock();
    if (!runtime || runtime->exiting) return FALSE;
    auto* entry = find_window(*runtime, ref->label);
    if (!entry || !entry->settings.on_zoom_key) return FALSE;
    std::optional<ZoomKey> key = decide(*event);
    if (!key) return FALSE;
    report(*runtime, *entry, *key);
    return TRUE;
  });
}

extern "C" gboolean on_zoom_key_left_by_page(GtkWidget*, GdkEventKey* key, gpointer data) {
  return with_entry("key-press-event", data, key, &zoom_key);
}

extern "C" gboolean on_scroll_left_by_page(GtkWidget*, GdkEventScroll* scroll, gpointer data) {
  return with_entry("scroll-event", data, scroll, [](const GdkEventScroll& event) -> std::optional<ZoomKey> {
    const auto modifiers = event.state & gtk_accelerator_get_default_mod_mask();
    if (modifiers != GDK_CONTROL_MASK) return std::nullopt;
    double dx = 0, dy = 0;
    switch (event.direction) {
      case GDK_SCROLL_UP: return ZoomKey::In;
      case GDK_SCROLL_DOWN: return ZoomKey::Out;
      case GDK_SCROLL_SMOOTH:
        // A touchpad's many small steps: one level each way per event
        // would race; only a clear turn counts.
        gdk_event_get_scroll_deltas(reinterpret_cast<const GdkEvent*>(&event), &dx, &dy);
        if (dy <= -1.0) return ZoomKey::In;
        if (dy >= 1.0) return ZoomKey::Out;
        return std::nullopt;
      default: return std::nullopt;
    }
  });
}

extern "C" gboolean on_title_moment_over(gpointer data) {
  return trampoline("the title's moment", G_SOURCE_REMOVE, [&] {
    auto* ref = static_cast<RuntimeRef*>(data);
    auto runtime = ref->runtime.lock();
    auto* entry = runtime ? find_window(*runtime, ref->label) : nullptr;
    if (!entry) return G_SOURCE_REMOVE;
    entry->title_moment = 0;
    gtk_window_set_title(entry->window, entry->settings.title.c_str());
    return G_SOURCE_REMOVE;
  });
}

}  // namespace

void install_zoom(Runtime& runtime, WindowEntry& entry) {
  // Before the first load, so the page lays out at its level from the start.
  if (entry.settings.zoom != 1.0) webkit_web_view_set_zoom_level(entry.view, entry.settings.zoom);
  g_signal_connect_data(entry.window, "key-press-event", G_CALLBACK(&on_zoom_key_left_by_page),
                        new RuntimeRef{runtime.self, entry.label}, &glib::closure_notify<RuntimeRef>,
                        G_CONNECT_AFTER);
  g_signal_connect_data(entry.window, "scroll-event", G_CALLBACK(&on_scroll_left_by_page),
                        new RuntimeRef{runtime.self, entry.label}, &glib::closure_notify<RuntimeRef>,
                        G_CONNECT_AFTER);
}

}  // namespace gtk

Result<void> Window::set_zoom(double level) {
  auto* entry = gtk::find_window(Access::runtime(app_), label_);
  if (!entry) return fail("window " + label_ + " does not exist");
  if (!(level > 0)) return fail("a zoom level is above 0");
  webkit_web_view_set_zoom_level(entry->view, level);
  return {};
}

Result<void> Window::say_briefly(std::string text) {
  Runtime& runtime = Access::runtime(app_);
  auto* entry = gtk::find_window(runtime, label_);
  if (!entry) return fail("window " + label_ + " does not exist");
  std::string title = entry->settings.title;
  title.append(" \u2014 ").append(text);
  gtk_window_set_title(entry->window, title.c_str());
  if (entry->title_moment) g_source_remove(entry->title_moment);
  entry->title_moment = g_timeout_add_full(G_PRIORITY_DEFAULT, gtk::kTitleMoment, &gtk::on_title_moment_over,
                                           new gtk::RuntimeRef{runtime.self, label_},
                                           &glib::destroy_notify<gtk::RuntimeRef>);
  return {};
}

}  // namespace korrid::shell

// Where a window opens, and the reports of where the user has put it.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "base/trampoline.h"
#include "shell/window.h"
#include "gtk/runtime.h"

namespace korrid::shell {

namespace gtk {

namespace {

// Long enough that a drag or a resize by the mouse, which sends a configure
// for every step, ends in one report.
constexpr guint kStillForMs = 500;

bool clients_place_windows(GtkWindow* window) {
  return GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window)));
}

GdkWindowState window_state(GtkWindow* window) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  return surface ? gdk_window_get_state(surface) : GdkWindowState(0);
}

// None while the window's place says nothing of where the user wants it:
// minimised, full screen, or hidden before it was ever seen.
std::optional<WindowPlacement> current_placement(WindowEntry& entry) {
  // A hidden window's live size means nothing, so the place recorded when it was hidden stands in;
  // a window never hidden gives no placement.
  if (!gtk_widget_get_visible(GTK_WIDGET(entry.window))) {
    if (!entry.hidden_at) return std::nullopt;
    WindowPlacement hidden = *entry.hidden_at;
    // Hidden while maximised, it kept the maximised size.
    if (hidden.maximized) return WindowPlacement{entry.normal_placement.width,
                                                 entry.normal_placement.height,
                                                 entry.normal_placement.position, true};
    return hidden;
  }
  const GdkWindowState state = window_state(entry.window);
  // A minimised or full-screen window gives no placement, so the last report stays as it was.
  if (state & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_FULLSCREEN)) return std::nullopt;
  // A maximised window reports its last unmaximised size and place with the flag set, so restoring
  // from the report brings back the normal window. For example, an 800x600 window at (10,20) that
  // is then maximised reports {800, 600, (10,20), true}.
  if (gtk_window_is_maximized(entry.window)) {
    WindowPlacement maximized = entry.normal_placement;
    maximized.maximized = true;
    return maximized;
  }
  WindowPlacement normal;
  gtk_window_get_size(entry.window, &normal.width, &normal.height);
  // The position is recorded only where the client places its windows; on any other display the
  // placement carries no position.
  if (clients_place_windows(entry.window)) {
    int x = 0, y = 0;
    gtk_window_get_position(entry.window, &x, &y);
    normal.position = {x, y};
  }
  // Only this branch updates normal_placement, so the maximised and hidden cases above reuse the
  // last size and place seen here.
  entry.normal_placement = normal;
  return normal;
}

// Nothing is reported without a hook, and an unchanged placement is never reported twice. The
// comparison is against reported_placement, which install_placement seeds with the saved
// placement, so a window that opens where it was saved reports nothing.
void report_placement(WindowEntry& entry) {
  if (!entry.settings.on_placement_changed) return;
  auto placement = current_placement(entry);
  if (!placement || placement == entry.reported_placement) return;
  entry.reported_placement = placement;
  auto hook = entry.settings.on_placement_changed;
  hook(*placement);
}

extern "C" gboolean on_still(gpointer data) {
  return trampoline("the placement timer", G_SOURCE_REMOVE, [&]() -> gboolean {
    auto* ref = static_cast<RuntimeRef*>(data);
    auto runtime = ref->runtime.lock();
    auto* entry = runtime && !runtime->exiting ? find_window(*runtime, ref->label) : nullptr;
    if (!entry) return G_SOURCE_REMOVE;
    // The timer ends itself by returning G_SOURCE_REMOVE, so its id is only let go here rather
    // than reset.
    entry->placement_timer.release();
    report_placement(*entry);
    return G_SOURCE_REMOVE;
  });
}

void wait_until_still(Runtime& runtime, WindowEntry& entry) {
  // Each event replaces the pending timer, so a burst of configures ends in a single report,
  // kStillForMs after the last one.
  entry.placement_timer = glib::SourceId(g_timeout_add_full(
      G_PRIORITY_DEFAULT, kStillForMs, &on_still, new RuntimeRef{runtime.self, entry.label},
      &glib::destroy_notify<RuntimeRef>));
}

extern "C" gboolean on_moved(GtkWidget*, GdkEvent*, gpointer data) {
  return trampoline("a placement change", FALSE, [&]() -> gboolean {
    auto* ref = static_cast<RuntimeRef*>(data);
    auto runtime = ref->runtime.lock();
    auto* entry = runtime && !runtime->exiting ? find_window(*runtime, ref->label) : nullptr;
    if (entry) wait_until_still(*runtime, *entry);
    // The handler returns FALSE so that GTK goes on handling the event.
    return FALSE;
  });
}

}  // namespace

void install_placement(Runtime& runtime, WindowEntry& entry) {
  const auto& settings = entry.settings;
  // Without a saved placement, the window starts at the settings' size with no position and is not
  // maximised.
  entry.normal_placement = {static_cast<int>(settings.width), static_cast<int>(settings.height),
                            std::nullopt, false};
  if (settings.placement) {
    const WindowPlacement& placement = *settings.placement;
    entry.normal_placement = placement;
    // normal_placement never carries the maximised flag; current_placement adds it only when the
    // window is maximised.
    entry.normal_placement.maximized = false;
    entry.reported_placement = placement;
    if (placement.width > 0 && placement.height > 0)
      gtk_window_set_default_size(entry.window, placement.width, placement.height);
    // Asked before the window maps, the window manager takes it as a place
    // the user chose (USPosition).
    if (placement.position && clients_place_windows(entry.window))
      gtk_window_move(entry.window, placement.position->first, placement.position->second);
    if (placement.maximized) gtk_window_maximize(entry.window);
  }
  // The watch on the window's events is connected only when there is a hook to report to.
  if (!settings.on_placement_changed) return;
  // A configure event comes with each move and resize, and a window-state event with each
  // maximise, minimise and full-screen change.
  for (const char* signal : {"configure-event", "window-state-event"})
    g_signal_connect_data(entry.window, signal, G_CALLBACK(&on_moved),
                          new RuntimeRef{runtime.self, entry.label},
                          &glib::closure_notify<RuntimeRef>, GConnectFlags(0));
}

void report_pending_placements(Runtime& runtime) {
  // At exit, each window whose report is still waiting is reported now, and its timer is reset so
  // that it does not fire later.
  for (auto& [label, entry] : runtime.windows) {
    if (!entry->placement_timer) continue;
    entry->placement_timer.reset();
    report_placement(*entry);
  }
}

}  // namespace gtk

std::vector<MonitorArea> monitor_areas(const AppHandle&) {
  // The list is empty when there is no default display; each entry is a monitor's full geometry.
  std::vector<MonitorArea> areas;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return areas;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkRectangle area{};
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
    areas.push_back({area.x, area.y, area.width, area.height});
  }
  return areas;
}

}  // namespace korrid::shell

// The tray on freedesktop desktops: a StatusNotifierItem through
// libayatana-appindicator3, whose menu travels over com.canonical.dbusmenu
// from a GtkMenu. Without a StatusNotifierWatcher on the session bus the
// library falls back to a GtkStatusIcon, which docks in an XEmbed system
// tray on X11; on Wayland there is nothing to fall back to.
#include <X11/Xlib.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <libayatana-appindicator/app-indicator-enum-types.h>
#include <libayatana-appindicator/app-indicator.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/trampoline.h"
#include "platform/private_file.h"
#include "shell/tray_icon.h"
#include "glib/owned.h"
#include "gtk/runtime.h"
#include "menu_backend.h"

namespace korrid::shell {

struct MenuItemState {
  using Kind = MenuItemKind;
  Kind kind = Kind::Plain;
  std::string id;
  gtk::GObjectPtr<GtkWidget> widget;  // a strong reference of our own
  gulong activate_handler = 0;
  bool in_menu = false;
  // Set once a tray icon takes the menu: reports a click with the item's id.
  std::function<void(const std::string& id)> on_activate;
};

struct MenuState {
  gtk::GObjectPtr<GtkWidget> menu;
  std::vector<std::shared_ptr<MenuItemState>> items;
  bool in_tray = false;
};

namespace gtk {

namespace {

// The shell keeps every tray icon until the process ends.
struct TrayRecord {
  std::string indicator_id;
  std::string tooltip;
  std::filesystem::path icon_folder;
  std::string icon_name;
  std::shared_ptr<MenuState> menu;
  GtkWidget* secondary_target = nullptr;  // an item of `menu`, which holds it
  TrayHostHandler host_handler;
  GObjectPtr<GDBusConnection> bus;
  GObjectPtr<AppIndicator> indicator;
  std::vector<GObjectPtr<AppIndicator>> failed;  // replaced after the library's race
};

// What shows tray icons on this desktop: a StatusNotifierWatcher on the
// session bus, or on X11 a system tray manager, the owner of the selection
// _NET_SYSTEM_TRAY_S<screen>. Both are watched, not polled: the bus name
// through the bus daemon's NameOwnerChanged, the selection through XFixes
// selection events, which GTK delivers as a clipboard's owner-change.
struct TrayHost {
  bool watching = false;
  std::optional<bool> watcher;  // unknown until the bus has answered
  bool xembed_manager = false;
  std::optional<bool> reported;
};

struct Trays {
  std::vector<std::unique_ptr<TrayRecord>> records;
  TrayHost host;
};

Trays& trays_of(Runtime& runtime) { return runtime.state.get_or_make<Trays>(); }

constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";

bool host_known(const TrayHost& host) { return host.watcher.has_value(); }
bool host_present(const TrayHost& host) { return host.watcher.value_or(false) || host.xembed_manager; }

void report_host(Runtime& runtime) {
  auto& trays = trays_of(runtime);
  auto& host = trays.host;
  if (!host_known(host) || runtime.exiting) return;
  const bool present = host_present(host);
  if (host.reported == present) return;
  host.reported = present;
  AppHandle app = runtime.handle();
  for (auto& record : trays.records) {
    if (!record->host_handler) continue;
    // Each icon's handler is told, whatever another's met.
    trampoline("a tray host handler", [&] { record->host_handler(app, present); });
  }
}

extern "C" void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  trampoline("the tray watcher's arrival", [&] {
    if (auto runtime = static_cast<RuntimeRef*>(data)->runtime.lock()) {
      trays_of(*runtime).host.watcher = true;
      report_host(*runtime);
    }
  });
}

// Also called at once when there is no session bus to watch on.
extern "C" void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
  trampoline("the tray watcher's leaving", [&] {
    if (auto runtime = static_cast<RuntimeRef*>(data)->runtime.lock()) {
      trays_of(*runtime).host.watcher = false;
      report_host(*runtime);
    }
  });
}

std::string tray_selection_name(Display* xdisplay) {
  return "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(xdisplay));
}

bool xembed_manager_present(GdkDisplay* display) {
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  Atom selection =
      gdk_x11_get_xatom_by_name_for_display(display, tray_selection_name(xdisplay).c_str());
  return XGetSelectionOwner(xdisplay, selection) != None;
}

extern "C" void on_tray_selection_owner_change(GtkClipboard*, GdkEvent*, gpointer data) {
  trampoline("the tray selection's owner-change", [&] {
    if (auto runtime = static_cast<RuntimeRef*>(data)->runtime.lock()) {
      trays_of(*runtime).host.xembed_manager = xembed_manager_present(gdk_display_get_default());
      report_host(*runtime);
    }
  });
}

void watch_tray_host(Runtime& runtime) {
  auto& host = trays_of(runtime).host;
  if (host.watching) return;
  host.watching = true;
  GdkDisplay* display = gdk_display_get_default();
  if (display && GDK_IS_X11_DISPLAY(display)) {
    // The clipboard object lives as long as the display; its handler's data
    // as long as the process.
    auto* selection = gtk_clipboard_get_for_display(
        display, gdk_atom_intern(tray_selection_name(GDK_DISPLAY_XDISPLAY(display)).c_str(), FALSE));
    g_signal_connect(selection, "owner-change", G_CALLBACK(&on_tray_selection_owner_change),
                     (new RuntimeRef{runtime.self, {}}));
    host.xembed_manager = xembed_manager_present(display);
  }
  g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                   &on_watcher_appeared, &on_watcher_vanished, new RuntimeRef{runtime.self, {}},
                   &glib::destroy_notify<RuntimeRef>);
}

// GTK 3 counts a toplevel's updates as frozen from each UnmapNotify to the
// next MapNotify. A GtkPlug is mapped by the tray that embeds it, never by
// GTK itself, so its first MapNotify comes with nothing to thaw and GDK
// reports
//   gdk_window_thaw_toplevel_updates: assertion
//   'window->update_and_descendants_freeze_count > 0' failed
// each time the icon docks. Seen before GDK translates it, a MapNotify of a
// plug that had no UnmapNotify first gets the freeze GDK would have made.
std::set<::Window>& plugs_frozen_by_unmap() {
  static auto* windows = new std::set<::Window>;  // used on the UI thread only
  return *windows;
}

extern "C" GdkFilterReturn balance_plug_map(GdkXEvent* native, GdkEvent*, gpointer) {
  return trampoline("an X event filter", GDK_FILTER_CONTINUE, [&]() -> GdkFilterReturn {
    auto* event = static_cast<XEvent*>(native);
    ::Window window = None;
    if (event->type == MapNotify && event->xmap.event == event->xmap.window)
      window = event->xmap.window;
    else if (event->type == UnmapNotify && event->xunmap.event == event->xunmap.window)
      window = event->xunmap.window;
    else if (event->type == DestroyNotify)
      plugs_frozen_by_unmap().erase(event->xdestroywindow.window);
    if (window == None) return GDK_FILTER_CONTINUE;
    GdkWindow* gdk_window = gdk_x11_window_lookup_for_display(gdk_display_get_default(), window);
    gpointer widget = nullptr;
    if (gdk_window) gdk_window_get_user_data(gdk_window, &widget);
    if (!widget || !GTK_IS_PLUG(widget)) return GDK_FILTER_CONTINUE;
    if (event->type == UnmapNotify) {
      plugs_frozen_by_unmap().insert(window);
    } else if (plugs_frozen_by_unmap().erase(window) == 0) {
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      gdk_window_freeze_toplevel_updates_libgtk_only(gdk_window);
      G_GNUC_END_IGNORE_DEPRECATIONS
    }
    return GDK_FILTER_CONTINUE;
  });
}

// The library's indicator, with its fallback kept to where it works.
struct KorridIndicator {
  AppIndicator parent;
};
struct KorridIndicatorClass {
  AppIndicatorClass parent_class;
};

G_DEFINE_TYPE(KorridIndicator, korrid_indicator, APP_INDICATOR_TYPE)

extern "C" GtkStatusIcon* korrid_indicator_fallback(AppIndicator* indicator) {
  return trampoline("the tray fallback", nullptr, [&]() -> GtkStatusIcon* {
    // A GtkStatusIcon docks only in an X11 system tray. Anywhere else it has
    // no window, and its first update trips GTK's own checks
    // (gtk_widget_get_scale_factor on Wayland); the library does without it.
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
    static const bool filtering = [] {
      gdk_window_add_filter(nullptr, &balance_plug_map, nullptr);
      return true;
    }();
    (void)filtering;
    return APP_INDICATOR_CLASS(korrid_indicator_parent_class)->fallback(indicator);
  });
}

void korrid_indicator_class_init(KorridIndicatorClass* klass) {
  trampoline("the tray indicator's class",
             [&] { APP_INDICATOR_CLASS(klass)->fallback = &korrid_indicator_fallback; });
}

// Empty, but GObject calls it: whatever comes here belongs in the trampoline.
void korrid_indicator_init(KorridIndicator*) {
  trampoline("a tray indicator", [] {});
}

const char* category_name(AppIndicatorCategory category) {
  glib::TypeClassPtr<GEnumClass> type(
      static_cast<GEnumClass*>(g_type_class_ref(APP_INDICATOR_TYPE_INDICATOR_CATEGORY)));
  const GEnumValue* value = g_enum_get_value(type.get(), category);
  // Static enum classes stay registered: the nick outlives our reference.
  return value ? value->value_nick : nullptr;
}

extern "C" void on_item_activate(GtkMenuItem*, gpointer data) {
  trampoline("a menu item", [&] {
    auto* item = static_cast<MenuItemState*>(data);
    if (item->on_activate) item->on_activate(item->id);
  });
}

// The library takes an icon by name from a folder, not pixels, so the
// largest size is written there as PNG; the tray host, a process of the
// same user, reads it from the private folder.
Result<void> write_icon(TrayRecord& record, const std::vector<Image>& sizes,
                        const std::string& application_id) {
  auto largest = std::max_element(sizes.begin(), sizes.end(), [](const Image& a, const Image& b) {
    return a.width * a.height < b.width * b.height;
  });
  if (largest == sizes.end() || largest->width <= 0 || largest->height <= 0 ||
      largest->rgba.size() != static_cast<std::size_t>(largest->width) * largest->height * 4)
    return fail("tray icon error: the icon has no usable image");
  glib::GBytesPtr pixels(g_bytes_new(largest->rgba.data(), largest->rgba.size()));
  auto pixbuf = adopt(gdk_pixbuf_new_from_bytes(pixels.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                largest->width, largest->height,
                                                largest->width * 4));
  gchar* png = nullptr;
  gsize png_size = 0;
  OwnedError error;
  const bool encoded =
      pixbuf && gdk_pixbuf_save_to_buffer(pixbuf.get(), &png, &png_size, "png", error.out(), nullptr);
  GCharPtr png_owner(png);
  if (!encoded) return fail("tray icon error: cannot encode the icon: " + error.text());
  auto path = platform::write_private_file(application_id, record.icon_name + ".png",
                                           std::string_view(png, png_size));
  if (!path) return fail("tray icon error: " + path.error().text);
  record.icon_folder = path->parent_path();
  return {};
}

void create_indicator(TrayRecord& record) {
  // The first indicator has the tray's own id; a replacement needs another,
  // as the failed one keeps its object path.
  std::string id = record.indicator_id;
  // Appended, not "literal" + temporary: GCC 12 at -O3 warns falsely there
  // (-Wrestrict inside std::string's operator+, GCC bug 105651).
  if (!record.failed.empty()) id.append(".").append(std::to_string(record.failed.size()));
  // What app_indicator_new_with_path does, with our own fallback.
  record.indicator = adopt(APP_INDICATOR(g_object_new(
      korrid_indicator_get_type(), "id", id.c_str(), "category",
      category_name(APP_INDICATOR_CATEGORY_APPLICATION_STATUS), "icon-name",
      record.icon_name.c_str(), "icon-theme-path", record.icon_folder.c_str(), nullptr)));
  app_indicator_set_title(record.indicator.get(), record.tooltip.c_str());
  app_indicator_set_menu(record.indicator.get(), GTK_MENU(record.menu->menu.get()));
  if (record.secondary_target)
    app_indicator_set_secondary_activate_target(record.indicator.get(), record.secondary_target);
  app_indicator_set_status(record.indicator.get(), APP_INDICATOR_STATUS_ACTIVE);
}

// Why an item can fail to register: libayatana-appindicator, when an
// indicator is created, starts two things at once, each through a hop on
// GLib's thread pool: getting the session bus (its callback stores the
// connection and exports the item) and watching the tray host's name (its
// callback builds the proxy to the host, on the stored connection, and
// registers the item there). The name watch needs one more D-Bus round trip
// than the bus request, so it usually loses the race; when it wins, the
// library builds the proxy on a connection it does not have yet, GLib reports
//   g_dbus_proxy_new: assertion 'G_IS_DBUS_CONNECTION (connection)' failed
// and, the host's name having appeared once, the library never tries again.
//
// Two things keep the tray from being lost to that. The indicator is only
// created once the session bus is connected, which takes the connection's
// own set-up out of the race and leaves it rare. And the critical above,
// which GLib raises synchronously inside the library's handler, is taken as
// the signal to replace an indicator that is not connected. The failed one
// cannot be released: the library leaks a reference on that path, so it
// would never go, and its object path stays taken once its bus callback has
// exported it. So it is switched to Passive, which tray hosts do not show
// (it would register itself if the host ever restarted), and kept; the new
// one takes the same menu and icon under an id of its own.
constexpr char kLostConnectionCritical[] =
    "g_dbus_proxy_new: assertion 'G_IS_DBUS_CONNECTION (connection)' failed";

// Every tray record, for the repair; used on the UI thread only.
std::vector<TrayRecord*>& all_records() {
  static auto* records = new std::vector<TrayRecord*>;  // lives as long as the trays
  return *records;
}

bool connected(AppIndicator* indicator) {
  gboolean value = FALSE;
  g_object_get(indicator, "connected", &value, nullptr);
  return value != FALSE;
}

extern "C" gboolean replace_unconnected_indicators(gpointer) {
  return trampoline("the tray repair", G_SOURCE_REMOVE, [&]() -> gboolean {
    for (auto* record : all_records()) {
      if (!record->indicator || connected(record->indicator.get())) continue;
      app_indicator_set_status(record->indicator.get(), APP_INDICATOR_STATUS_PASSIVE);
      record->failed.push_back(std::move(record->indicator));
      // Each record is repaired, whatever another's repair met.
      trampoline("replacing a tray indicator", [&] { create_indicator(*record); });
    }
    return G_SOURCE_REMOVE;
  });
}

extern "C" void on_gio_critical(const gchar* domain, GLogLevelFlags level, const gchar* message,
                                gpointer) {
  trampoline("a GIO critical", [&] {
    if (message && std::strcmp(message, kLostConnectionCritical) == 0) {
      // Any thread may log; the repair runs on the UI thread.
      g_idle_add(&replace_unconnected_indicators, nullptr);
      return;
    }
    g_log_default_handler(domain, level, message, nullptr);
  });
}

extern "C" void on_bus_ready(GObject*, GAsyncResult* result, gpointer data) {
  trampoline("the tray's session bus", [&] {
    auto* record = static_cast<TrayRecord*>(data);
    OwnedError error;
    record->bus = adopt(g_bus_get_finish(result, error.out()));
    // Without a session bus the library falls back to a GtkStatusIcon.
    create_indicator(*record);
  });
}

}  // namespace

}  // namespace gtk

// --- Menus (shell/menu_backend.h) --------------------------------------------

Result<std::shared_ptr<MenuItemState>> make_menu_item(MenuItemKind kind, std::string id,
                                                      const std::string& text, bool enabled,
                                                      bool checked) {
  GtkWidget* widget = nullptr;
  switch (kind) {
    case MenuItemState::Kind::Plain:
      // Not "with_mnemonic": an underscore in the text is shown as it is.
      widget = gtk_menu_item_new_with_label(text.c_str());
      break;
    case MenuItemState::Kind::Check:
      widget = gtk_check_menu_item_new_with_label(text.c_str());
      break;
    case MenuItemState::Kind::Separator:
      widget = gtk_separator_menu_item_new();
      break;
  }
  if (!widget) return fail("menu error: cannot create a menu item");
  auto item = std::make_shared<MenuItemState>();
  item->kind = kind;
  item->id = std::move(id);
  item->widget = gtk::GObjectPtr<GtkWidget>(GTK_WIDGET(g_object_ref_sink(widget)));
  gtk_widget_set_sensitive(widget, enabled);
  if (kind == MenuItemState::Kind::Check)
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), checked);
  if (kind != MenuItemState::Kind::Separator)
    item->activate_handler =
        g_signal_connect(widget, "activate", G_CALLBACK(&gtk::on_item_activate), item.get());
  return item;
}

bool menu_item_placed(const MenuItemState& item) { return item.in_menu; }

Result<std::shared_ptr<MenuState>> make_menu(std::vector<std::shared_ptr<MenuItemState>> items) {
  auto state = std::make_shared<MenuState>();
  state->menu = gtk::GObjectPtr<GtkWidget>(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
  for (auto& item : items) {
    gtk_menu_shell_append(GTK_MENU_SHELL(state->menu.get()), item->widget.get());
    item->in_menu = true;
  }
  // dbusmenu exports hidden widgets as invisible entries.
  gtk_widget_show_all(state->menu.get());
  state->items = std::move(items);
  return state;
}

Result<void> CheckMenuItem::set_checked(bool checked) {
  auto* widget = GTK_CHECK_MENU_ITEM(state_->widget.get());
  // GTK changes the mark by activating the item, which would report a click
  // of our own making to the handler.
  if (state_->activate_handler) g_signal_handler_block(widget, state_->activate_handler);
  gtk_check_menu_item_set_active(widget, checked);
  if (state_->activate_handler) g_signal_handler_unblock(widget, state_->activate_handler);
  return {};
}

// --- Tray icon -------------------------------------------------------------

Result<void> TrayIconBuilder::build(AppHandle& app) && {
  Runtime& runtime = Access::runtime(app);
  if (!menu_) return fail("tray icon error: a tray icon needs a menu");
  auto menu = Access::state(*menu_);
  if (menu->in_tray) return fail("menu error: the menu belongs to another tray icon");
  // Both kinds of tray need the bus: the item lives on it, and the library
  // finds out over it that it has to fall back to the XEmbed icon.
  if (runtime.session_bus_error)
    return fail("tray icon error: no session bus: " + *runtime.session_bus_error);
  auto& trays = gtk::trays_of(runtime);
  for (const auto& other : trays.records)
    if (other->indicator_id == runtime.manifest.application_id + "." + id_)
      return fail("tray icon error: a tray icon with id " + id_ + " exists");

  auto record = std::make_unique<gtk::TrayRecord>();
  record->indicator_id = runtime.manifest.application_id + "." + id_;
  record->icon_name = runtime.manifest.application_id + "-tray-" + id_;
  record->tooltip = tooltip_;
  record->menu = menu;
  record->host_handler = std::move(host_handler_);
  if (secondary_item_) {
    auto item = std::find_if(menu->items.begin(), menu->items.end(), [&](const auto& i) {
      return i->kind != MenuItemState::Kind::Separator && i->id == *secondary_item_;
    });
    if (item == menu->items.end())
      return fail("tray icon error: the menu has no item " + *secondary_item_);
    record->secondary_target = (*item)->widget.get();
  }
  if (auto written = gtk::write_icon(*record, icon_, runtime.manifest.application_id); !written)
    return written;

  std::weak_ptr<Runtime> weak = runtime.self;
  auto handler = std::make_shared<MenuEventHandler>(std::move(handler_));
  for (auto& item : menu->items) {
    item->on_activate = [weak, handler](const std::string& id) {
      auto live = weak.lock();
      if (!live || live->exiting || !*handler) return;
      AppHandle handle = live->handle();
      (*handler)(handle, MenuEvent{id});
    };
  }
  menu->in_tray = true;
  auto* placed = record.get();
  trays.records.push_back(std::move(record));
  if (gtk::all_records().empty())
    g_log_set_handler("GLib-GIO", G_LOG_LEVEL_CRITICAL, &gtk::on_gio_critical, nullptr);
  gtk::all_records().push_back(placed);
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, &gtk::on_bus_ready, placed);
  gtk::watch_tray_host(runtime);
  // A host already found is told to the new icon's handler too.
  if (gtk::host_known(trays.host) && placed->host_handler) {
    AppHandle handle = runtime.handle();
    placed->host_handler(handle, gtk::host_present(trays.host));
  }
  return {};
}

bool tray_icon_reachable(const AppHandle& app) {
  auto& trays = gtk::trays_of(Access::runtime(app));
  if (trays.records.empty()) return false;
  return !gtk::host_known(trays.host) || gtk::host_present(trays.host);
}

}  // namespace korrid::shell

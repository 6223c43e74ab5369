// The tray on freedesktop desktops: a StatusNotifierItem through
// libayatana-appindicator3, whose menu travels over com.canonical.dbusmenu
// from a GtkMenu. Without a tray host on the session bus the library falls
// back to a GtkStatusIcon by itself.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/freedesktop/runtime_folder.h"
#include "shell/gtk/gobject.h"
#include "shell/gtk/runtime.h"
#include "shell/tray.h"

namespace korrid::shell {

struct MenuItemState {
  enum class Kind { Plain, Check, Separator };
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
  GObjectPtr<GDBusConnection> bus;
  GObjectPtr<AppIndicator> indicator;
  std::vector<GObjectPtr<AppIndicator>> failed;  // replaced after the library's race
};

struct Trays {
  std::vector<std::unique_ptr<TrayRecord>> records;
};

Trays& trays_of(Runtime& runtime) { return runtime.state.get_or_make<Trays>(); }

extern "C" void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* item = static_cast<MenuItemState*>(data);
  if (!item->on_activate) return;
  try {
    item->on_activate(item->id);
  } catch (...) {
    // Nothing unwinds into GTK; the menu stays usable.
  }
}

Result<std::shared_ptr<MenuItemState>> make_item(MenuItemState::Kind kind, std::string id,
                                                 const std::string& text, bool enabled,
                                                 bool checked,
                                                 const std::optional<std::string>& accelerator) {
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
  item->widget = GObjectPtr<GtkWidget>(GTK_WIDGET(g_object_ref_sink(widget)));
  if (accelerator) {
    guint key = 0;
    GdkModifierType modifiers{};
    gtk_accelerator_parse(accelerator->c_str(), &key, &modifiers);
    if (key == 0) return fail("menu error: invalid accelerator " + *accelerator);
    // A tray menu has no window to take key presses; the keys are only shown.
    if (auto* label = gtk_bin_get_child(GTK_BIN(widget)); label && GTK_IS_ACCEL_LABEL(label))
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, modifiers);
  }
  gtk_widget_set_sensitive(widget, enabled);
  if (kind == MenuItemState::Kind::Check)
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), checked);
  if (kind != MenuItemState::Kind::Separator)
    item->activate_handler =
        g_signal_connect(widget, "activate", G_CALLBACK(&on_item_activate), item.get());
  return item;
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
  auto folder = platform::private_runtime_folder(application_id);
  if (!folder) return fail("tray icon error: " + folder.error().text);

  std::unique_ptr<GBytes, decltype(&g_bytes_unref)> pixels(
      g_bytes_new(largest->rgba.data(), largest->rgba.size()), &g_bytes_unref);
  auto pixbuf = adopt(gdk_pixbuf_new_from_bytes(pixels.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                largest->width, largest->height,
                                                largest->width * 4));
  gchar* png = nullptr;
  gsize png_size = 0;
  GError* raw_error = nullptr;
  if (!pixbuf || !gdk_pixbuf_save_to_buffer(pixbuf.get(), &png, &png_size, "png", &raw_error, nullptr)) {
    GErrorPtr error(raw_error);
    return fail("tray icon error: cannot encode the icon: " + error_text(error.get()));
  }
  GCharPtr png_owner(png);
  auto path = folder->path / (record.icon_name + ".png");
  if (!g_file_set_contents_full(path.c_str(), png, static_cast<gssize>(png_size),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, &raw_error)) {
    GErrorPtr error(raw_error);
    return fail("tray icon error: cannot write the icon: " + error_text(error.get()));
  }
  record.icon_folder = folder->path;
  return {};
}

void create_indicator(TrayRecord& record) {
  // The first indicator has the tray's own id; a replacement needs another,
  // as the failed one keeps its object path.
  std::string id = record.indicator_id;
  if (!record.failed.empty()) id += "." + std::to_string(record.failed.size());
  record.indicator = adopt(app_indicator_new_with_path(
      id.c_str(), record.icon_name.c_str(),
      APP_INDICATOR_CATEGORY_APPLICATION_STATUS, record.icon_folder.c_str()));
  app_indicator_set_title(record.indicator.get(), record.tooltip.c_str());
  app_indicator_set_menu(record.indicator.get(), GTK_MENU(record.menu->menu.get()));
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
  for (auto* record : all_records()) {
    if (!record->indicator || connected(record->indicator.get())) continue;
    app_indicator_set_status(record->indicator.get(), APP_INDICATOR_STATUS_PASSIVE);
    record->failed.push_back(std::move(record->indicator));
    try {
      create_indicator(*record);
    } catch (...) {
    }
  }
  return G_SOURCE_REMOVE;
}

extern "C" void on_gio_critical(const gchar* domain, GLogLevelFlags level, const gchar* message,
                                gpointer) {
  if (message && std::strcmp(message, kLostConnectionCritical) == 0) {
    // Any thread may log; the repair runs on the UI thread.
    g_idle_add(&replace_unconnected_indicators, nullptr);
    return;
  }
  g_log_default_handler(domain, level, message, nullptr);
}

extern "C" void on_bus_ready(GObject*, GAsyncResult* result, gpointer data) {
  auto* record = static_cast<TrayRecord*>(data);
  GError* raw_error = nullptr;
  record->bus = adopt(g_bus_get_finish(result, &raw_error));
  GErrorPtr error(raw_error);
  try {
    // Without a session bus the library falls back to a GtkStatusIcon.
    create_indicator(*record);
  } catch (...) {
    // Nothing unwinds into GLib; the application runs on without a tray.
  }
}

}  // namespace

}  // namespace gtk

// --- Menu items ------------------------------------------------------------

Result<MenuItem> MenuItem::create(AppHandle&, std::string id, std::string text, bool enabled,
                                  std::optional<std::string> accelerator) {
  auto item = gtk::make_item(MenuItemState::Kind::Plain, std::move(id), text, enabled, false,
                             accelerator);
  if (!item) return std::unexpected(item.error());
  return MenuItem(std::move(*item));
}

const std::string& MenuItem::id() const { return state_->id; }

Result<CheckMenuItem> CheckMenuItem::create(AppHandle&, std::string id, std::string text,
                                            bool enabled, bool checked,
                                            std::optional<std::string> accelerator) {
  auto item = gtk::make_item(MenuItemState::Kind::Check, std::move(id), text, enabled, checked,
                             accelerator);
  if (!item) return std::unexpected(item.error());
  return CheckMenuItem(std::move(*item));
}

const std::string& CheckMenuItem::id() const { return state_->id; }

Result<void> CheckMenuItem::set_checked(bool checked) {
  auto* widget = GTK_CHECK_MENU_ITEM(state_->widget.get());
  // GTK changes the mark by activating the item, which would report a click
  // of our own making to the handler.
  if (state_->activate_handler) g_signal_handler_block(widget, state_->activate_handler);
  gtk_check_menu_item_set_active(widget, checked);
  if (state_->activate_handler) g_signal_handler_unblock(widget, state_->activate_handler);
  return {};
}

Result<bool> CheckMenuItem::is_checked() const {
  return gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(state_->widget.get())) != FALSE;
}

Result<Separator> Separator::create(AppHandle&) {
  auto item = gtk::make_item(MenuItemState::Kind::Separator, {}, {}, true, false, std::nullopt);
  if (!item) return std::unexpected(item.error());
  return Separator(std::move(*item));
}

Result<Menu> Menu::create(AppHandle&, std::vector<MenuEntry> entries) {
  std::vector<std::shared_ptr<MenuItemState>> items;
  for (const auto& entry : entries) {
    auto item = std::visit([](const auto& e) { return e.state(); }, entry);
    if (!item || item->in_menu) return fail("menu error: an item can be in one menu only");
    if (std::find(items.begin(), items.end(), item) != items.end())
      return fail("menu error: an item can be in one menu only");
    items.push_back(std::move(item));
  }
  auto state = std::make_shared<MenuState>();
  state->menu = gtk::GObjectPtr<GtkWidget>(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
  for (auto& item : items) {
    gtk_menu_shell_append(GTK_MENU_SHELL(state->menu.get()), item->widget.get());
    item->in_menu = true;
  }
  // dbusmenu exports hidden widgets as invisible entries.
  gtk_widget_show_all(state->menu.get());
  state->items = std::move(items);
  return Menu(std::move(state));
}

// --- Tray icon -------------------------------------------------------------

Result<void> TrayIconBuilder::build(AppHandle& app) && {
  Runtime& runtime = app.runtime();
  // A StatusNotifierItem made by the library opens its menu on either
  // button; the host, not the item, decides what a click does.
  if (!menu_on_left_click_) return fail("tray icon error: the menu always opens on a left click");
  if (!menu_) return fail("tray icon error: a tray icon needs a menu");
  auto menu = menu_->state();
  if (menu->in_tray) return fail("menu error: the menu belongs to another tray icon");
  auto& trays = gtk::trays_of(runtime);
  for (const auto& other : trays.records)
    if (other->indicator_id == runtime.manifest.application_id + "." + id_)
      return fail("tray icon error: a tray icon with id " + id_ + " exists");

  auto record = std::make_unique<gtk::TrayRecord>();
  record->indicator_id = runtime.manifest.application_id + "." + id_;
  record->icon_name = runtime.manifest.application_id + "-tray-" + id_;
  record->tooltip = tooltip_;
  record->menu = menu;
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
  return {};
}

}  // namespace korrid::shell

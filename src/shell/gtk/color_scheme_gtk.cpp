// Dark or light as the desktop says: the Settings portal's
// org.freedesktop.appearance color-scheme (GNOME, KDE and the others that
// run xdg-desktop-portal), else GNOME's own setting; handed to GTK, from
// which WebKit gives pages their prefers-color-scheme. GTK 3 reads neither
// by itself.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdlib>

#include "base/trampoline.h"
#include "gtk/runtime.h"

namespace korrid::shell::gtk {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kGnomeInterface = "org.gnome.desktop.interface";

void prefer_dark(bool dark) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  gboolean now = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &now, nullptr);
  if ((now != FALSE) != dark) g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
}

// The portal's value: 1 prefers dark, 0 (no preference) and 2 light. It
// may come wrapped in a variant more than once (Read wraps it twice).
void apply_portal_value(GVariant* value) {
  while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  if (!value) return;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) prefer_dark(g_variant_get_uint32(value) == 1);
  g_variant_unref(value);
}

extern "C" void on_portal_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar*, GVariant* parameters, gpointer) {
  trampoline("the desktop's colour scheme changed", [&] {
    const gchar* space = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
    if (g_strcmp0(space, kAppearance) == 0 && g_strcmp0(key, "color-scheme") == 0)
      apply_portal_value(value);
    else if (value)
      g_variant_unref(value);
  });
}

extern "C" void on_gnome_changed(GSettings* settings, const gchar*, gpointer) {
  trampoline("GNOME's colour scheme changed", [&] {
    GCharPtr scheme(g_settings_get_string(settings, "color-scheme"));
    prefer_dark(g_strcmp0(scheme.get(), "prefer-dark") == 0);
  });
}

// Without a portal: GNOME's setting, where its schema is installed.
void follow_gnome(Runtime& runtime) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return;
  Owned<GSettingsSchema, &g_settings_schema_unref> schema(
      g_settings_schema_source_lookup(source, kGnomeInterface, TRUE));
  if (!schema || !g_settings_schema_has_key(schema.get(), "color-scheme")) return;
  runtime.gnome_interface = adopt(g_settings_new(kGnomeInterface));
  g_signal_connect(runtime.gnome_interface.get(), "changed::color-scheme",
                   G_CALLBACK(&on_gnome_changed), nullptr);
  on_gnome_changed(runtime.gnome_interface.get(), "color-scheme", nullptr);
}

struct PortalRead {
  std::weak_ptr<Runtime> runtime;
  bool wrapped_twice = false;  // the older Read method's answer
};

void read_portal(Runtime& runtime, bool older_method);

extern "C" void on_portal_read(GObject* bus, GAsyncResult* result, gpointer data) {
  trampoline("the desktop's colour scheme", [&] {
    std::unique_ptr<PortalRead> read(static_cast<PortalRead*>(data));
    OwnedError error;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, error.out());
    auto runtime = read->runtime.lock();
    if (!runtime) {
      if (reply) g_variant_unref(reply);
      return;
    }
    if (reply) {
      GVariant* value = nullptr;
      g_variant_get(reply, "(v)", &value);
      g_variant_unref(reply);
      apply_portal_value(value);
      return;
    }
    // A portal of version 1 has Read only.
    if (!read->wrapped_twice && g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
      read_portal(*runtime, true);
      return;
    }
    // No portal, or one without the appearance setting.
    if (runtime->portal_subscription) {
      g_dbus_connection_signal_unsubscribe(runtime->session_bus.get(), runtime->portal_subscription);
      runtime->portal_subscription = 0;
    }
    follow_gnome(*runtime);
  });
}

void read_portal(Runtime& runtime, bool older_method) {
  g_dbus_connection_call(runtime.session_bus.get(), kPortal, kPortalPath, kSettings,
                         older_method ? "Read" : "ReadOne",
                         g_variant_new("(ss)", kAppearance, "color-scheme"), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &on_portal_read,
                         new PortalRead{runtime.self, older_method});
}

}  // namespace

void follow_desktop_color_scheme(Runtime& runtime) {
  if (std::exchange(runtime.color_scheme_followed, true)) return;
  // A theme the user named for us wins over the desktop's wish.
  const char* theme = std::getenv("GTK_THEME");
  if (theme && *theme) return;
  if (!runtime.session_bus) {
    follow_gnome(runtime);
    return;
  }
  // Subscribed before the read, so that a switch between the two is seen.
  // From any sender: GDBus compares a signal's sender with the name as
  // given, and the portal's signals carry its unique name.
  runtime.portal_subscription = g_dbus_connection_signal_subscribe(
      runtime.session_bus.get(), nullptr, kSettings, "SettingChanged", kPortalPath, kAppearance,
      G_DBUS_SIGNAL_FLAGS_NONE, &on_portal_changed, nullptr, nullptr);
  read_portal(runtime, false);
}

}  // namespace korrid::shell::gtk

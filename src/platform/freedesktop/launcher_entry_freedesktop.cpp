// The launcher entry as Unity's launcher protocol has it: the application
// broadcasts com.canonical.Unity.LauncherEntry.Update(app_uri, properties)
// on the session bus, and whatever shows the entry listens for it.
//
// Those listeners (Ubuntu's dock and Dash to Dock, KDE's task manager) own
// the bus name com.canonical.Unity while they run, and that is the only sign
// of them a peer can see: who merely listens to a signal is not visible on
// the bus. So the entry sends while the name has an owner, sends what it
// shows at once when an owner appears (a dock started during a download),
// and sends nothing while there is none.
#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>

#include "base/trampoline.h"
#include "glib/owned.h"
#include "platform/launcher_entry.h"

namespace korrid::platform {

namespace {

constexpr const char* kListenerName = "com.canonical.Unity";
constexpr const char* kInterface = "com.canonical.Unity.LauncherEntry";
constexpr const char* kObjectPath = "/com/canonical/unity/launcherentry/korrid";
// At most four updates a second: a download on a fast link changes its
// progress thousands of times a second, and no dock redraws that often.
constexpr gint64 kMinIntervalUs = 250'000;

class UnityLauncherEntry final : public LauncherEntry {
 public:
  explicit UnityLauncherEntry(std::string_view application_id)
      : app_uri_("application://" + std::string(application_id) + ".desktop") {
    watch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kListenerName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                              &on_appeared, &on_vanished, this, nullptr);
  }

  ~UnityLauncherEntry() override {
    if (timer_) g_source_remove(timer_);
    g_bus_unwatch_name(watch_);
  }

  UnityLauncherEntry(const UnityLauncherEntry&) = delete;
  UnityLauncherEntry& operator=(const UnityLauncherEntry&) = delete;

  void show(const LauncherBadge& badge) override {
    wanted_ = badge;
    send_when_due();
  }

 private:
  static void on_appeared(GDBusConnection* connection, const gchar*, const gchar*, gpointer data) {
    trampoline("a launcher's arrival", [&] {
      auto& self = *static_cast<UnityLauncherEntry*>(data);
      self.connection_ = glib::add_reference(connection);
      // A listener that has just come knows nothing of us yet.
      self.shown_ = LauncherBadge{};
      self.send_when_due();
    });
  }

  static void on_vanished(GDBusConnection*, const gchar*, gpointer data) {
    trampoline("a launcher's leaving", [&] {
      auto& self = *static_cast<UnityLauncherEntry*>(data);
      self.connection_.reset();
      if (self.timer_) g_source_remove(self.timer_);
      self.timer_ = 0;
    });
  }

  static gboolean on_timer(gpointer data) {
    return trampoline("a launcher update", G_SOURCE_REMOVE, [&] {
      auto& self = *static_cast<UnityLauncherEntry*>(data);
      self.timer_ = 0;  // this source ends by returning G_SOURCE_REMOVE
      self.send_when_due();
      return G_SOURCE_REMOVE;
    });
  }

  void send_when_due() {
    if (!connection_ || wanted_ == shown_ || timer_) return;
    gint64 now = g_get_monotonic_time();
    if (sent_at_ && now - *sent_at_ < kMinIntervalUs) {
      auto wait_ms = static_cast<guint>((*sent_at_ + kMinIntervalUs - now + 999) / 1000);
      timer_ = g_timeout_add(wait_ms, &on_timer, this);
      return;
    }
    send(wanted_);
    sent_at_ = now;
  }

  void send(const LauncherBadge& badge) {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(badge.count));
    g_variant_builder_add(&properties, "{sv}", "count-visible",
                          g_variant_new_boolean(badge.count_visible));
    g_variant_builder_add(&properties, "{sv}", "progress", g_variant_new_double(badge.progress));
    g_variant_builder_add(&properties, "{sv}", "progress-visible",
                          g_variant_new_boolean(badge.progress_visible));
    // A failed send (the bus went away) is dropped: the next owner of the
    // name gets the badge afresh.
    if (g_dbus_connection_emit_signal(connection_.get(), nullptr, kObjectPath, kInterface, "Update",
                                      g_variant_new("(sa{sv})", app_uri_.c_str(), &properties),
                                      nullptr))
      shown_ = badge;
  }

  std::string app_uri_;
  guint watch_ = 0;
  glib::GObjectPtr<GDBusConnection> connection_;  // while the name has an owner
  guint timer_ = 0;
  LauncherBadge wanted_, shown_;
  std::optional<gint64> sent_at_;
};

}  // namespace

std::unique_ptr<LauncherEntry> open_launcher_entry(std::string_view application_id) {
  return std::make_unique<UnityLauncherEntry>(application_id);
}

}  // namespace korrid::platform

#include <glib.h>
#include <libnotify/notify.h>

#include <vector>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "base/trampoline.h"
#include "platform/desktop_notification.h"
#include "platform/private_file.h"
#include "freedesktop/embedded_icon.h"
#include "glib/owned.h"

namespace korrid::platform {

namespace {

// An icon named after the application in the hicolor theme of any data
// folder, where installing puts it.
bool icon_installed(const std::string& application_id) {
  std::vector<std::filesystem::path> roots{g_get_user_data_dir()};
  for (const gchar* const* dir = g_get_system_data_dirs(); *dir; ++dir) roots.emplace_back(*dir);
  for (const auto& root : roots) {
    std::error_code error;
    std::filesystem::directory_iterator sizes(root / "icons" / "hicolor", error);
    if (error) continue;
    for (const auto& size : sizes) {
      for (const char* extension : {".png", ".svg"}) {
        if (std::filesystem::is_regular_file(
                size.path() / "apps" / (application_id + extension), error))
          return true;
      }
    }
  }
  return false;
}

// The largest embedded image as a file the notification server can read:
// the same image as the tray's, in the same folder of this user's only.
std::optional<std::string> icon_file(const std::string& application_id) {
  auto pngs = embedded_icon_pngs();
  if (pngs.empty()) return std::nullopt;
  const auto& largest = pngs.back();  // smallest first
  auto path = write_private_file(application_id, application_id + "-notification.png", largest.data);
  if (!path) return std::nullopt;
  glib::GCharPtr uri(g_filename_to_uri(path->c_str(), nullptr, nullptr));
  if (!uri) return std::nullopt;
  return std::string(uri.get());
}

// Servers show a notification's icon from its app_icon (a theme name or a
// file URI) or its image-path hint; found once, on the worker thread.
const std::string& notification_icon(const std::string& application_id) {
  static const std::string icon = [&] {
    if (icon_installed(application_id)) return application_id;
    return icon_file(application_id).value_or("");
  }();
  return icon;
}

// notify_notification_show is a synchronous D-Bus call to the notification
// server, which may be slow or missing: it runs on a worker thread of its
// own, one notification after another, never on the caller's thread.
void show(const DesktopNotification& notification) {
  // The app name goes out with every notification; libnotify needs it set
  // before its first use, and on this thread only, since it is not
  // thread-safe.
  if (!notify_is_initted() && !notify_init(notification.app_name.c_str())) return;
  const std::string& icon = notification_icon(notification.application_id);
  auto shown = glib::adopt(notify_notification_new(notification.title.c_str(),
                                                   notification.body.empty() ? nullptr : notification.body.c_str(),
                                                   icon.empty() ? nullptr : icon.c_str()));
  if (!shown) return;
  notify_notification_set_app_name(shown.get(), notification.app_name.c_str());
  notify_notification_set_hint_string(shown.get(), "desktop-entry", notification.application_id.c_str());
  if (!icon.empty()) notify_notification_set_hint_string(shown.get(), "image-path", icon.c_str());
  // A server that is missing or refuses it costs this notification only.
  glib::OwnedError error;
  notify_notification_show(shown.get(), error.out());
}

extern "C" void show_on_worker(gpointer data, gpointer) {
  trampoline("showing a notification", [&] {
    std::unique_ptr<DesktopNotification> notification(static_cast<DesktopNotification*>(data));
    show(*notification);
  });
}

GThreadPool* worker() {
  // Lives to the end of the process; an idle pool of one has no thread
  // waking up.
  static GThreadPool* pool = g_thread_pool_new(&show_on_worker, nullptr, 1, FALSE, nullptr);
  return pool;
}

}  // namespace

Result<void> show_desktop_notification(DesktopNotification notification) {
  GThreadPool* pool = worker();
  if (!pool) return fail("no thread to show notifications on");
  glib::OwnedError error;
  auto job = std::make_unique<DesktopNotification>(std::move(notification));
  if (!g_thread_pool_push(pool, job.get(), error.out()))
    return fail(error.text("cannot queue the notification"));
  job.release();  // the worker's now
  return {};
}

}  // namespace korrid::platform

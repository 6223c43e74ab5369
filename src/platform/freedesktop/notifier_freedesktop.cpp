#include <glib.h>
#include <libnotify/notify.h>

#include <memory>
#include <string>

#include "platform/notifier.h"

namespace korrid::platform {

namespace {

// notify_notification_show is a synchronous D-Bus call to the notification
// server, which may be slow or missing: it runs on a worker thread of its
// own, one notification after another, never on the caller's thread.
extern "C" void show_on_worker(gpointer data, gpointer) {
  std::unique_ptr<DesktopNotification> notification(static_cast<DesktopNotification*>(data));
  // The app name goes out with every notification; libnotify needs it set
  // before its first use, and on this thread only, since it is not
  // thread-safe.
  if (!notify_is_initted() && !notify_init(notification->app_name.c_str())) return;
  NotifyNotification* shown = notify_notification_new(
      notification->title.c_str(),
      notification->body.empty() ? nullptr : notification->body.c_str(), nullptr);
  notify_notification_set_app_name(shown, notification->app_name.c_str());
  notify_notification_set_hint_string(shown, "desktop-entry",
                                      notification->application_id.c_str());
  GError* error = nullptr;
  notify_notification_show(shown, &error);
  if (error) g_error_free(error);
  g_object_unref(shown);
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
  GError* error = nullptr;
  auto* job = new DesktopNotification(std::move(notification));
  if (!g_thread_pool_push(pool, job, &error)) {
    delete job;
    std::string text = error && error->message ? error->message : "cannot queue the notification";
    if (error) g_error_free(error);
    return fail(text);
  }
  return {};
}

}  // namespace korrid::platform

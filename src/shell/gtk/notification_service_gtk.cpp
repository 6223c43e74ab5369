#include "notification_backend.h"

namespace korrid::shell {

// The desktop's notification server takes them directly.
Result<void> show_app_notification(AppHandle&, platform::DesktopNotification notification) {
  return platform::show_desktop_notification(std::move(notification));
}

}  // namespace korrid::shell

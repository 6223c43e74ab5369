#include "platform/desktop_notification.h"

namespace korrid::platform {

// Windows toasts need the application's identity registered with the shell
// (a Start-menu shortcut carrying the AppUserModelID); that comes with the
// Windows window shell.
Result<void> show_desktop_notification(DesktopNotification) {
  return fail("toast notifications are not built yet");
}

}  // namespace korrid::platform

#include "platform/notifier.h"

namespace korrid::platform {

Result<void> show_desktop_notification(DesktopNotification) {
  return fail("desktop notifications are not built yet");
}

}  // namespace korrid::platform

// What a backend provides for the notification service of
// shell/notification_service.h.
#pragma once

#include "base/result.h"
#include "platform/desktop_notification.h"
#include "shell/app.h"

namespace korrid::shell {

// Hands one notification to the desktop without waiting for it.
Result<void> show_app_notification(AppHandle& app, platform::DesktopNotification notification);

}  // namespace korrid::shell

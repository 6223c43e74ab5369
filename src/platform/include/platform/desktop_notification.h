#pragma once

#include <string>

#include "base/result.h"

namespace korrid::platform {

struct DesktopNotification {
  std::string app_name;        // who the desktop says it is from
  std::string application_id;  // ties it to the application's desktop entry
  std::string title;
  std::string body;
};

// Hands the notification to the desktop's notification server without
// blocking the caller; what the server answers is dropped.
Result<void> show_desktop_notification(DesktopNotification notification);

}  // namespace korrid::platform

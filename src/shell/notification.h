// The notification service: desktop notifications for the application's own
// code, and a stand-in for the page's Notification interface that forwards
// to the native side over the bridge.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/notifier.h"
#include "shell/app.h"

namespace korrid::shell {

inline constexpr std::string_view kNotificationServiceName = "notification";

// The bridge commands of the page side.
inline constexpr std::string_view kNotifyCommand = "plugin:notification|notify";
inline constexpr std::string_view kRequestPermissionCommand =
    "plugin:notification|request_permission";
inline constexpr std::string_view kIsPermissionGrantedCommand =
    "plugin:notification|is_permission_granted";

struct NotificationRequest {
  std::optional<std::string> title;  // the display name when absent
  std::optional<std::string> body;
};

// One per application, in its shared state from the moment the service is
// set up.
class NotificationService {
 public:
  explicit NotificationService(AppHandle app) : app_(std::move(app)) {}

  class Builder {
   public:
    explicit Builder(const NotificationService& service) : service_(service) {}
    Builder& title(std::string title) {
      request_.title = std::move(title);
      return *this;
    }
    Builder& body(std::string body) {
      request_.body = std::move(body);
      return *this;
    }
    Result<void> show() const { return service_.show(request_); }

   private:
    const NotificationService& service_;
    NotificationRequest request_;
  };

  Builder builder() const { return Builder(*this); }
  // Hands the notification over for display and returns; it does not wait
  // for the desktop to show it, and what the desktop answers is dropped.
  Result<void> show(const NotificationRequest& request) const;

 private:
  AppHandle app_;
};

std::vector<std::string> notification_commands();

// The service to register with the application builder.
std::unique_ptr<Service> notification_service();

// Backend: hands one notification to the desktop without waiting for it.
Result<void> show_desktop_notification(AppHandle& app, platform::DesktopNotification notification);

}  // namespace korrid::shell

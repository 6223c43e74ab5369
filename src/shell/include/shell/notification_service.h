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
#include "shell/app.h"

namespace korrid::shell {

// One per application, in its shared state from the moment the service is
// set up.
class NotificationService {
 public:
  class Builder {
   public:
    Builder& title(std::string title) {
      title_ = std::move(title);
      return *this;
    }
    Builder& body(std::string body) {
      body_ = std::move(body);
      return *this;
    }
    // Hands the notification over for display and returns; it does not
    // wait for the desktop to show it, and what the desktop answers is
    // dropped.
    Result<void> show() const;

   private:
    friend class NotificationService;
    explicit Builder(const NotificationService& service) : service_(service) {}
    const NotificationService& service_;
    std::optional<std::string> title_;  // the display name when absent
    std::optional<std::string> body_;
  };

  Builder builder() const { return Builder(*this); }

 private:
  friend struct Access;
  explicit NotificationService(AppHandle app) : app_(std::move(app)) {}
  AppHandle app_;
};

// The service's bridge commands, by full name, for the permission catalogue.
std::vector<std::string> notification_commands();

// The service to register with the application builder.
std::unique_ptr<Service> notification_service();

}  // namespace korrid::shell

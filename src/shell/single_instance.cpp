#include "shell/single_instance.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <variant>

#include "platform/environment.h"
#include "platform/single_instance.h"

namespace korrid::shell {

namespace {

// Empty when it cannot be had: with mingw's libstdc++ path::string() throws
// for a folder name that is not valid UTF-16, and a launch must never fail
// over a detail the running instance does not act on.
std::string working_directory_text() {
  std::error_code error;
  auto path = std::filesystem::current_path(error);
  if (error) return {};
  try {
    return path.string();
  } catch (const std::exception&) {
    return {};
  }
}

// Held in the application's state for the life of the process.
struct HeldInstanceGuard {
  std::unique_ptr<platform::InstanceGuard> guard;
};

// What the desktop gave this launch to prove the user asked for it:
// XDG_ACTIVATION_TOKEN on Wayland, DESKTOP_STARTUP_ID on X11.
std::string own_activation_token() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"})
    if (auto token = platform::environment_variable(name); token && !token->empty()) return *token;
  return {};
}

class SingleInstanceService final : public Service {
 public:
  SingleInstanceService(std::vector<std::string> arguments, SecondInstanceCallback callback)
      : arguments_(std::move(arguments)), callback_(std::move(callback)) {}

  std::string_view name() const override { return "single-instance"; }

  Result<void> initialize(AppHandle& app) override {
    platform::HandOver self;
    self.arguments = arguments_;
    self.working_directory = working_directory_text();
    self.activation_token = own_activation_token();

    auto on_hand_over = [app, callback = callback_](platform::HandOver hand_over) mutable {
      set_pending_activation_token(app, std::move(hand_over.activation_token));
      if (!callback) return;
      // On a later turn of the loop: the hand-over may arrive inside a
      // modal loop (a dialog, a menu) with application code below it.
      app.spawn([app, callback, arguments = std::move(hand_over.arguments),
                 directory = std::move(hand_over.working_directory)]() mutable {
        callback(app, std::move(arguments), std::move(directory));
      });
    };
    auto acquired = platform::acquire_instance_guard(app.manifest().application_id,
                                                     std::move(self), std::move(on_hand_over));
    if (!acquired) return std::unexpected(acquired.error());
    if (std::holds_alternative<platform::HandedOver>(*acquired)) {
      // Nothing else has been set up yet: no display connection, no window.
      std::fflush(stdout);
      std::fflush(stderr);
      std::exit(0);
    }
    app.manage(std::make_shared<HeldInstanceGuard>(
        HeldInstanceGuard{std::get<std::unique_ptr<platform::InstanceGuard>>(std::move(*acquired))}));
    return {};
  }

 private:
  std::vector<std::string> arguments_;
  SecondInstanceCallback callback_;
};

}  // namespace

std::unique_ptr<Service> single_instance_guard(std::vector<std::string> arguments,
                                               SecondInstanceCallback on_second_instance) {
  return std::make_unique<SingleInstanceService>(std::move(arguments),
                                                 std::move(on_second_instance));
}

}  // namespace korrid::shell

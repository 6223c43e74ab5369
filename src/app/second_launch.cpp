#include "app/second_launch.h"

#include <utility>
#include <variant>

#include "app/window_setup.h"

namespace korrid::app {

namespace {

// Held in the application's state for the life of the process.
struct HeldInstanceGuard {
  std::unique_ptr<platform::InstanceGuard> guard;
};

class SingleInstanceService final : public shell::Service {
 public:
  SingleInstanceService(std::vector<std::string> arguments, platform::InstanceClaim claimed)
      : arguments_(std::move(arguments)), claimed_(std::move(claimed)) {}

  std::string_view name() const override { return "single-instance"; }

  Result<void> initialize(shell::AppHandle& app) override {
    auto on_hand_over = [app](platform::HandOver launch) {
      // On a later turn of the loop: the hand-over may arrive inside a
      // modal loop (a dialog, a menu) with application code below it.
      app.spawn([app, launch = std::move(launch)]() mutable {
        on_second_instance(app, std::move(launch));
      });
    };
    auto acquired = platform::acquire_instance_guard(
        app.manifest().application_id, platform::this_launch(arguments_), std::move(on_hand_over),
        std::move(claimed_));
    if (!acquired) return std::unexpected(acquired.error());
    if (std::holds_alternative<platform::HandedOver>(*acquired)) {
      // Services run on the UI thread before the loop, where an exit ends
      // the process at once: the running instance has taken the launch.
      app.exit(0);
      return fail("the launch was handed to the running instance");
    }
    app.manage(std::make_shared<HeldInstanceGuard>(HeldInstanceGuard{
        std::get<std::unique_ptr<platform::InstanceGuard>>(std::move(*acquired))}));
    return {};
  }

 private:
  std::vector<std::string> arguments_;
  platform::InstanceClaim claimed_;
};

}  // namespace

std::unique_ptr<shell::Service> single_instance_service(std::vector<std::string> arguments,
                                                        platform::InstanceClaim claimed) {
  return std::make_unique<SingleInstanceService>(std::move(arguments), std::move(claimed));
}

void on_second_instance(shell::AppHandle& app, platform::HandOver launch) {
  show_main_window(app, std::move(launch.activation_token));
}

}  // namespace korrid::app

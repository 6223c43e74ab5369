// One running instance per user session, keyed by the application identifier.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace korrid::platform {

// What a second launch passes to the running instance.
struct HandOver {
  std::vector<std::string> arguments;
  std::string working_directory;
  // The launcher's activation token (XDG_ACTIVATION_TOKEN or
  // DESKTOP_STARTUP_ID), empty when there is none. The running instance
  // presents the window it brings forward with it: the proof the window
  // manager asks for before it lets a window of another process take the
  // focus. Windows has no such token: a second launch hands the running
  // instance its right to the foreground (AllowSetForegroundWindow) while
  // it hands over.
  std::string activation_token;
};

// What this launch hands over: `arguments`, the working directory (empty
// when it cannot be had; the running instance does not act on it, and a
// launch must not fail over it) and the activation token the desktop
// started it with.
HandOver this_launch(std::vector<std::string> arguments);

// Held by the running instance for the life of the process.
class InstanceGuard {
 public:
  virtual ~InstanceGuard() = default;
};

// This launch found a running instance and must now end with status 0,
// whether that instance took the hand-over (acknowledged it) or not (it
// refused it, or did not take it within the 10 seconds).
struct HandedOver {
  bool acknowledged = false;
};

using OnHandOver = std::function<void(HandOver)>;

// The guard as a launcher took it before the application proper was loaded:
// held, with later launches already queueing for it, but nobody taking their
// hand-overs until the application's loop can run them. Empty where nothing
// took it ahead of the application (on Windows always).
struct InstanceClaim {
  struct Held;  // the platform's
  InstanceClaim() noexcept;
  explicit InstanceClaim(std::unique_ptr<Held> held) noexcept;
  InstanceClaim(InstanceClaim&&) noexcept;
  InstanceClaim& operator=(InstanceClaim&&) noexcept;
  ~InstanceClaim();

  std::unique_ptr<Held> held;
};

// Takes the guard for `application_id`, or hands `self` over to the instance
// that holds it. In the running instance `on_hand_over` runs on the UI
// event loop's thread, once per received hand-over. Waits at most 10 seconds
// for the running instance to take a hand-over. When a launcher took the
// guard already (`claimed` holds it), this launch is the running instance,
// and it starts taking the hand-overs that wait for it.
Result<std::variant<std::unique_ptr<InstanceGuard>, HandedOver>> acquire_instance_guard(
    std::string_view application_id, HandOver self, OnHandOver on_hand_over,
    InstanceClaim claimed = {});

}  // namespace korrid::platform

/*
 * Holds the points where the shell hands control to application code, shared by backends. Services
 * are initialised in order, the setup hook runs on the loop's first turn, and each exit request is
 * offered to the run-event callback.
 */
#include "run_loop.h"

#include <iostream>
#include <string>

#include "base/trampoline.h"
#include "access.h"

namespace korrid::shell {

namespace {

int setup_failed(const std::string& text) {
  std::cerr << "error while running the setup hook: " << text << "\n";
  // Writes the failure to standard error and returns the same start-failure status for any setup
  // failure.
  return kStartFailureStatus;
}

}  // namespace

Result<void> initialize_services(const std::vector<std::unique_ptr<Service>>& services, AppHandle& app) {
  for (const auto& service : services) {
    // The first failing service stops the loop, and later services are never initialised. For
    // example, error "busy" from service "x" becomes "service x: busy".
    if (auto result = service->initialize(app); !result)
      return fail("service " + std::string(service->name()) + ": " + result.error().text);
  }
  return {};
}

std::optional<int> start_application(const SetupHook& setup, AppHandle app) {
  auto started = trampoline_result("the setup hook", [&]() -> std::optional<int> {
    if (setup) {
      if (auto result = setup(app); !result) return setup_failed(result.error().text);
    }
    return std::nullopt;
  });
  // When trampoline_result reports an error with empty text, "unknown exception" is printed
  // instead.
  if (!started) return setup_failed(started.error().empty() ? "unknown exception" : started.error());
  return *started;
}

bool exit_allowed(const RunEventCallback& on_run_event, AppHandle app, std::optional<int> status) {
  RunEvent event = Access::run_event(status);
  // A callback that fails to answer has not prevented the exit.
  if (on_run_event) trampoline("the run-event callback", [&] { on_run_event(app, event); });
  // The event records whether the callback prevented the exit. A callback that fails midway leaves
  // that record as it stood.
  return !Access::exit_prevented(event);
}

}  // namespace korrid::shell

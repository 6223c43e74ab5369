#include "shell/run_loop.h"

#include <exception>
#include <iostream>
#include <string>

#include "shell/guarded.h"

namespace korrid::shell {

namespace {

constexpr int kStartFailure = 101;

int setup_failed(const std::string& text) {
  std::cerr << "error while running the setup hook: " << text << "\n";
  return kStartFailure;
}

}  // namespace

Result<void> initialize_services(const std::vector<std::unique_ptr<Service>>& services, AppHandle& app) {
  for (const auto& service : services) {
    if (auto result = service->initialize(app); !result)
      return fail("service " + std::string(service->name()) + ": " + result.error().text);
  }
  return {};
}

std::optional<int> start_application(const SetupHook& setup, AppHandle app) {
  try {
    if (setup) {
      if (auto result = setup(app); !result) return setup_failed(result.error().text);
    }
  } catch (const std::exception& e) {
    return setup_failed(e.what());
  } catch (...) {
    return setup_failed("unknown exception");
  }
  return std::nullopt;
}

bool exit_allowed(const RunEventCallback& on_run_event, AppHandle app, std::optional<int> status) {
  RunEvent event(status);
  if (on_run_event) guarded("run-event callback", [&] { on_run_event(app, event); });
  return !event.exit_prevented();
}

}  // namespace korrid::shell

// The points at which the shell hands control to the application, the same
// for every backend: the services while the application is built, the
// loop's first turn and every request to exit. Each backend keeps what is
// its own: how the loop runs, how work reaches it and how the process ends.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"

namespace korrid::shell {

// What a service of the shell's own adds to every page: a script at the
// start of each top document, and the bridge commands that are its own.
struct PageExtension {
  std::string script;
  std::vector<std::string> commands;
};

// What the application hands the builder: every backend's runtime holds it.
struct AppParts {
  AppManifest manifest;
  std::vector<std::unique_ptr<Service>> services;
  SetupHook setup;
  WindowEventHandler window_event_handler;
  RunEventCallback run_event_callback;
  Compositing compositing = Compositing::EngineDefault;
  // Added by the services while they are set up, before any window.
  std::vector<PageExtension> page_extensions;
};

// The parts of the backend's runtime; each backend defines it.
AppParts& app_parts(Runtime& runtime);

// Initialises the services in the order they were registered; the first
// failure stops it and names its service.
Result<void> initialize_services(const std::vector<std::unique_ptr<Service>>& services, AppHandle& app);

// The loop's first turn: the setup hook. None when the application runs on;
// otherwise the status to end with, once the failure is on standard error.
std::optional<int> start_application(const SetupHook& setup, AppHandle app);

// Offers an exit request to the run-event callback, with the status it was
// asked with (none when the shell raises it, as when the last window went);
// true unless the callback prevented it.
bool exit_allowed(const RunEventCallback& on_run_event, AppHandle app, std::optional<int> status);

}  // namespace korrid::shell

// The Windows backend of the window shell, not built yet: services are set
// up as on every platform (so a second launch still hands over and ends),
// then the build step fails with a plain error. Nothing pretends to be a
// window.
#include <cstdlib>
#include <iostream>

#include "shell/single_instance.h"
#include "shell/win32/runtime_win32.h"
#include "shell/window.h"

namespace korrid::shell {

const AppManifest& AppHandle::manifest() const { return runtime_->manifest; }

std::optional<Window> AppHandle::get_window(std::string_view) const { return std::nullopt; }

std::optional<std::vector<Image>> AppHandle::default_window_icon() const {
  return runtime_->manifest.default_window_icon;
}

// There is no event loop that could run the task.
void AppHandle::spawn(std::function<void()>) const {}

// Without an event loop, ending the process is all an exit can do.
void AppHandle::exit(int status) const {
  std::cout.flush();
  std::cerr.flush();
  std::exit(status);
}

StateStore& state_store(Runtime& runtime) { return runtime.state; }

// Windows has no activation tokens: a second launch lets the running
// instance come to the foreground with AllowSetForegroundWindow instead.
void set_pending_activation_token(AppHandle&, std::string) {}

// build() never makes an App, so nothing can call this.
void App::run(RunEventCallback) {
  std::cerr << "korrid-cloud: " << win32::kNotBuilt << "\n";
  std::abort();
}

Result<App> AppBuilder::build(AppManifest manifest) && {
  auto runtime = std::make_shared<Runtime>();
  runtime->manifest = std::move(manifest);
  runtime->services = std::move(services_);
  AppHandle app(runtime);
  for (auto& service : runtime->services) {
    if (auto result = service->initialize(app); !result)
      return fail("service " + std::string(service->name()) + ": " + result.error().text);
  }
  return fail(std::string(win32::kNotBuilt));
}

}  // namespace korrid::shell

// The Windows shell of a build that had no WebView2 SDK (no dotnet command to
// fetch it with): services are set up as on every platform, so a second
// launch still hands over and ends, then the build step fails with a plain
// error. Nothing pretends to be a window.
#include <windows.h>

#include <cstdlib>
#include <iostream>

#include "platform/notifier.h"
#include "shell/notification.h"
#include "shell/state_store.h"
#include "shell/single_instance.h"
#include "shell/tray.h"
#include "shell/window.h"

namespace korrid::shell {

struct Runtime {
  AppManifest manifest;
  std::vector<std::unique_ptr<Service>> services;
  StateStore state;
};

struct MenuItemState {
  std::string id;
};

struct MenuState {};

namespace {

constexpr std::string_view kNotBuilt =
    "the window shell was not built: the WebView2 SDK was missing when this program was built";

Result<void> not_built() { return fail(std::string(kNotBuilt)); }
std::string menu_error() { return "menu error: " + std::string(kNotBuilt); }

}  // namespace

const AppManifest& AppHandle::manifest() const { return runtime_->manifest; }
std::optional<Window> AppHandle::get_window(std::string_view) const { return std::nullopt; }
std::optional<std::vector<Image>> AppHandle::default_window_icon() const {
  return runtime_->manifest.default_window_icon;
}
// There is no event loop that could run the task.
void AppHandle::spawn(std::function<void()>) const {}
void AppHandle::exit(int status) const {
  std::cout.flush();
  std::cerr.flush();
  std::exit(status);
}

StateStore& state_store(Runtime& runtime) { return runtime.state; }
void set_pending_activation_token(AppHandle&, std::string) {}
Result<void> show_desktop_notification(AppHandle&, platform::DesktopNotification notification) {
  return platform::show_desktop_notification(std::move(notification));
}

// build() never makes an App, so nothing can call this.
void App::run(RunEventCallback) {
  std::cerr << "korrid-cloud: " << kNotBuilt << "\n";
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
  return not_built();
}

Result<void> Window::show() { return not_built(); }
Result<void> Window::hide() { return not_built(); }
Result<void> Window::unminimize() { return not_built(); }
Result<void> Window::set_focus() { return not_built(); }
Result<void> Window::navigate(const url::Url&) { return not_built(); }
Result<bool> Window::is_visible() const { return std::unexpected(not_built().error()); }
Result<bool> Window::is_minimized() const { return std::unexpected(not_built().error()); }
Result<Window> WindowBuilder::build() { return std::unexpected(not_built().error()); }

Result<MenuItem> MenuItem::create(AppHandle&, std::string, std::string, bool, std::optional<std::string>) {
  return fail(menu_error());
}
const std::string& MenuItem::id() const { return state_->id; }
Result<CheckMenuItem> CheckMenuItem::create(AppHandle&, std::string, std::string, bool, bool,
                                            std::optional<std::string>) {
  return fail(menu_error());
}
const std::string& CheckMenuItem::id() const { return state_->id; }
Result<void> CheckMenuItem::set_checked(bool) { return fail(menu_error()); }
Result<bool> CheckMenuItem::is_checked() const { return fail(menu_error()); }
Result<Separator> Separator::create(AppHandle&) { return fail(menu_error()); }
Result<Menu> Menu::create(AppHandle&, std::vector<MenuEntry>) { return fail(menu_error()); }
Result<void> TrayIconBuilder::build(AppHandle&) && { return fail("tray icon error: " + std::string(kNotBuilt)); }
bool tray_icon_reachable(const AppHandle&) { return false; }

}  // namespace korrid::shell

// The Windows shell of a build that had no WebView2 SDK (no dotnet command to
// fetch it with): services are set up as on every platform, so a second
// launch still hands over and ends, then the build step fails with a plain
// error. Nothing pretends to be a window.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>

#include "platform/desktop_notification.h"
#include "shell/notification_service.h"
#include "shell/tray_icon.h"
#include "shell/window.h"
#include "access.h"
#include "menu_backend.h"
#include "notification_backend.h"
#include "run_loop.h"
#include "state_store.h"

namespace korrid::shell {

struct Runtime : AppParts {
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
std::vector<Window> AppHandle::windows() const { return {}; }
// No loop ever runs here (the build fails once the services are set up), so
// a task has nowhere to run, and an exit ends the process at once, as one on
// the UI thread before the loop does on every platform.
void AppHandle::spawn(std::function<void()>) const {}
void AppHandle::exit(int status) const {
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(status);
}
Result<void> AppHandle::ask_pages_to_leave(std::chrono::milliseconds, LeaveAnswerCallback) const {
  return not_built();
}
bool AppHandle::asking_pages() const { return false; }
StateStore& state_store(Runtime& runtime) { return runtime.state; }
AppParts& app_parts(Runtime& runtime) { return runtime; }
Result<void> show_app_notification(AppHandle&, platform::DesktopNotification notification) {
  return platform::show_desktop_notification(std::move(notification));
}

// build() never makes an App, so nothing can call this.
void App::run(RunEventCallback) {
  std::cerr << "korrid-cloud: " << kNotBuilt << "\n";
  std::abort();
}

Result<App> AppBuilder::build(AppManifest manifest) && {
  auto runtime = std::make_shared<Runtime>();
  static_cast<AppParts&>(*runtime) = Access::parts(std::move(*this), std::move(manifest));
  AppHandle app = Access::handle(runtime);
  if (auto initialized = initialize_services(runtime->services, app); !initialized)
    return std::unexpected(initialized.error());
  return std::unexpected(not_built().error());
}

Result<void> Window::show() { return not_built(); }
Result<void> Window::hide() { return not_built(); }
Result<void> Window::unminimize() { return not_built(); }
Result<void> Window::set_focus(std::string_view) { return not_built(); }
Result<void> Window::navigate(const url::Url&) { return not_built(); }
Result<void> Window::set_zoom(double) { return not_built(); }
Result<void> Window::say_briefly(std::string) { return not_built(); }
Result<Window> WindowBuilder::build() { return std::unexpected(not_built().error()); }

Result<std::shared_ptr<MenuItemState>> make_menu_item(MenuItemKind, std::string, const std::string&, bool,
                                                      bool) {
  return fail(menu_error());
}
bool menu_item_placed(const MenuItemState&) { return false; }
Result<std::shared_ptr<MenuState>> make_menu(std::vector<std::shared_ptr<MenuItemState>>) {
  return fail(menu_error());
}
Result<void> CheckMenuItem::set_checked(bool) { return fail(menu_error()); }
Result<void> TrayIconBuilder::build(AppHandle&) && { return fail("tray icon error: " + std::string(kNotBuilt)); }
bool tray_icon_reachable(const AppHandle&) { return false; }
std::vector<MonitorArea> monitor_areas(const AppHandle&) { return {}; }

}  // namespace korrid::shell

// What the shell's own parts and its backends reach of the types the
// application holds, and the application cannot: the runtime behind a
// handle, what a builder gathered, the answer an event carries, the native
// side of menus and new-window requests, the files of the local content.
// The public headers name nothing of it but their friendship with Access.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "shell/app.h"
#include "shell/app_manifest.h"
#include "shell/notification_service.h"
#include "shell/tray_icon.h"
#include "shell/window.h"
#include "run_loop.h"

namespace korrid::shell {

struct Access {
  static Runtime& runtime(const AppHandle& app) { return *app.runtime_; }
  static AppHandle handle(std::shared_ptr<Runtime> runtime) { return AppHandle(std::move(runtime)); }
  static App app(std::shared_ptr<Runtime> runtime) { return App(std::move(runtime)); }
  // For tests that look inside a built application.
  static AppHandle handle(const App& app) { return AppHandle(app.runtime_); }
  // What the backend's build() keeps of the builder.
  static AppParts parts(AppBuilder&& builder, AppManifest manifest);
  static Window window(AppHandle app, std::string label) {
    return Window(std::move(app), std::move(label));
  }

  static RunEvent run_event(std::optional<int> status) { return RunEvent(status); }
  static bool exit_prevented(const RunEvent& event) { return event.exit_prevented_; }
  static bool close_prevented(const WindowEvent& event) { return event.close_prevented_; }

  using NewWindowEngine = NewWindowRequest::Engine;
  static NewWindowRequest new_window_request(url::Url target, NewWindowEngine& engine,
                                             std::optional<UserActivation> activation) {
    return NewWindowRequest(std::move(target), engine, std::move(activation));
  }
  static NewWindowEngine& engine(const NewWindowRequest& request) { return *request.engine_; }
  static const std::optional<Window>& window(const NewWindowResponse& response) {
    return response.window_;
  }

  using WindowSettings = WindowBuilder::Settings;

  static std::shared_ptr<MenuItemState> state(const MenuItemHandle& item) { return item.state_; }
  static std::shared_ptr<MenuState> state(const Menu& menu) { return menu.state_; }

  static const std::map<std::string, std::string, std::less<>>& files(const LocalContent& content) {
    return content.files_;
  }

  static std::shared_ptr<NotificationService> notification_service(AppHandle app) {
    return std::shared_ptr<NotificationService>(new NotificationService(std::move(app)));
  }
};

// What a page's request for a window carries of the engine: each backend
// defines it.
using NewWindowEngine = Access::NewWindowEngine;
using WindowSettings = Access::WindowSettings;

}  // namespace korrid::shell

// The tray icon and its menu: open the main window, switch start at login,
// quit.
#pragma once

#include <functional>

#include "shell/app.h"
#include "shell/tray_icon.h"

namespace korrid::app {

// Builds the tray once, from the setup hook. A failure is written to
// standard error as "no tray icon: <error>"; the application runs on.
void build_tray(shell::AppHandle& app);

// What a click on the menu acts on. The application's own target drives the
// shell; the start-at-login entry is always read and written for real.
struct TrayMenuTarget {
  std::function<void()> show_main_window;
  std::function<void()> quit;  // ends the application with status 0 once its pages agree
  std::function<void(bool checked)> set_login_checked;
};

// The menu-event handler, by the clicked item's id: "open", "login", "quit".
void on_tray_menu_event(const TrayMenuTarget& target, const shell::MenuEvent& event);

// The same on the running application, with its "Start at login" item.
void on_tray_menu_event(shell::AppHandle& app, const shell::MenuEvent& event,
                        shell::CheckMenuItem& login_item);

}  // namespace korrid::app

#include "app/lifecycle.h"

#include "app/product.h"
#include "shell/tray_icon.h"

namespace korrid::app {

void on_window_event(shell::Window& window, shell::WindowEvent& event) {
  if (window.label() != kMainWindow) return;
  event.prevent_close();
  if (!shell::tray_icon_reachable(window.app())) {
    // With no tray icon to bring it back or quit from, a hidden window
    // would leave the application running out of the user's reach.
    window.app().exit(0);
    return;
  }
  // The page keeps its state (scroll, forms, sign-in) while hidden.
  (void)window.hide();
}

void quit(shell::AppHandle& app) {
  if (app.asking_pages()) {
    app.exit(0);
    return;
  }
  auto asked = app.ask_pages_to_leave(kQuitPatience, [](shell::AppHandle& handle, shell::LeaveAnswer answer) {
    if (answer == shell::LeaveAnswer::Leave) handle.exit(0);
  });
  if (!asked) app.exit(0);
}

void on_run_event(shell::AppHandle&, shell::RunEvent& event) {
  if (event.exit_status()) return;
  // The shell asks by itself when the last window is gone; we live on in
  // the tray until Quit.
  event.prevent_exit();
}

}  // namespace korrid::app

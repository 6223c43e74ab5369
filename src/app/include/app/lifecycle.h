// Closing the main window hides it while a tray icon can bring it back, and
// quits otherwise; only an exit with a status ends us.
#pragma once

#include "shell/app.h"
#include "shell/window.h"

namespace korrid::app {

void on_window_event(shell::Window& window, shell::WindowEvent& event);
void on_run_event(shell::AppHandle& app, shell::RunEvent& event);

}  // namespace korrid::app

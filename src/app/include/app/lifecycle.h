// Closing the main window hides it while a tray icon can bring it back, and
// quits otherwise; only an exit with a status ends us. Quit asks the pages
// first.
#pragma once

#include <chrono>

#include "shell/app.h"
#include "shell/window.h"

namespace korrid::app {

void on_window_event(shell::Window& window, shell::WindowEvent& event);
void on_run_event(shell::AppHandle& app, shell::RunEvent& event);

// How long Quit waits for a page that neither agrees nor asks its user.
inline constexpr std::chrono::seconds kQuitPatience{5};

// Quit, from the tray or a window's key: ends with status 0 once every
// page agreed to be left, as a browser quits; a page whose user chose to
// stay keeps the application running. A second Quit while the pages are
// asked ends at once.
void quit(shell::AppHandle& app);

}  // namespace korrid::app

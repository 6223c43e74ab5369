// The two window operations the rest of the application calls.
#pragma once

#include <string_view>

#include "base/result.h"
#include "shell/app.h"
#include "shell/window.h"
#include "url/url.h"

namespace korrid::app {

// Builds one application window with the fixed settings and the page hooks.
// Callable from the UI thread and from detached tasks. With `request`, from
// the new-window hook only: the window is the one the page asked for, and
// the engine loads `url`, the request's target, into it.
Result<void> create_app_window(shell::AppHandle& app, std::string_view label, url::Url url,
                               bool visible, const shell::NewWindowRequest* request = nullptr);

// Shows, restores and focuses the main window; creates it when absent.
void show_main_window(shell::AppHandle& app);

}  // namespace korrid::app

// The window operations the rest of the application calls.
#pragma once

#include <optional>
#include <string>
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
                               const shell::NewWindowRequest* request = nullptr);

// Where a print to a file goes unless the user says otherwise: the
// Downloads folder (the home folder without one), named for the page's
// title.
std::optional<shell::PrintToFile> print_to_file(std::string_view title);
// The name part: the title as one plain file name that keeps its room for
// the extension; the product's name for a page without a title.
std::string print_file_name(std::string_view title);

// The main window at the server's address, shown. `activation_token`: the
// token of the launch it is built for, if any (on_second_instance).
Result<void> create_main_window(shell::AppHandle& app, std::string activation_token = {});

// Shows, restores and focuses the main window; creates it when absent.
// `activation_token`: the token of the launch that asked for it, if any;
// the window presents with it, so the window manager gives it the focus as
// it would to that launch.
void show_main_window(shell::AppHandle& app, std::string activation_token = {});

}  // namespace korrid::app

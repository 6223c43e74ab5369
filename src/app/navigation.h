// What the page may navigate to and open.
#pragma once

#include <string>

#include "shell/window.h"
#include "url/url.h"

namespace korrid::app {

shell::NavigationHook navigation_hook(url::Url server);
shell::NewWindowHook new_window_hook(shell::AppHandle app, url::Url server, std::string label);

}  // namespace korrid::app

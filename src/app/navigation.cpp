/*
 * Navigation and new-window hooks that ignore their arguments: every navigation proceeds and every
 * new window is denied.
 */
#include "app/navigation.h"

namespace korrid::app {

shell::NavigationHook navigation_hook(url::Url) {
  return [](const url::Url&) { return true; };
}

shell::NewWindowHook new_window_hook(shell::AppHandle, url::Url, std::string) {
  return [](const url::Url&, shell::WindowFeatures) { return shell::NewWindowResponse::Deny; };
}

}  // namespace korrid::app

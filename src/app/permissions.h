// The native operations granted to pages: none.
#pragma once

#include <vector>

#include "shell/manifest.h"

namespace korrid::app {

// Empty: no window, webview or origin, the server's own included, is
// granted or denied anything.
shell::PermissionTable permission_table();

// The sets a grant could name: the shell's built-in services, their default
// set, and the notification service.
std::vector<shell::PermissionSet> permission_catalogue();

}  // namespace korrid::app

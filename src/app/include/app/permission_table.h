// The native operations granted to pages: none. No grant names any of these
// sets, so a page on any window or origin, the server's own included, is
// refused every one.
#pragma once

#include <vector>

#include "shell/app_manifest.h"

namespace korrid::app {

// The sets a grant could name: the shell's built-in services, their default
// set, and the notification service.
std::vector<shell::PermissionSet> permission_catalogue();

}  // namespace korrid::app

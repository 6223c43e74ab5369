// The shell's side of the permission catalogue: the sets of its built-in
// services' commands.
#pragma once

#include <vector>

#include "shell/app_manifest.h"

namespace korrid::shell {

// One permission set per built-in service of the shell (application,
// events, images, menus, paths, resources, tray, webview, window), then the
// default set that gathers them.
std::vector<PermissionSet> builtin_permission_sets();

}  // namespace korrid::shell

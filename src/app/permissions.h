// The native operations granted to pages: none.
#pragma once

#include <vector>

#include "shell/manifest.h"

namespace korrid::app {

shell::PermissionTable permission_table();
std::vector<shell::PermissionSet> permission_catalogue();

}  // namespace korrid::app

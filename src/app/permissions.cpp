/*
 * Returns an empty permission table and an empty catalogue of permission sets.
 */
#include "app/permissions.h"

namespace korrid::app {

shell::PermissionTable permission_table() { return {}; }

std::vector<shell::PermissionSet> permission_catalogue() { return {}; }

}  // namespace korrid::app

/*
 * Lists the permission sets a grant could name: the shell's built-in sets, followed by the
 * notification service's commands.
 */
#include "app/permission_table.h"

#include "shell/notification_service.h"
#include "shell/permissions.h"

namespace korrid::app {

std::vector<shell::PermissionSet> permission_catalogue() {
  auto catalogue = shell::builtin_permission_sets();
  catalogue.push_back({.identifier = "notification:default",
                       .commands = shell::notification_commands()});
  return catalogue;
}

}  // namespace korrid::app

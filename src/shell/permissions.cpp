/*
 * Builds the permission catalogue of the shell's built-in services. There is one set per service,
 * named "core:<service>", and it lists that service's commands in full form,
 * "plugin:<service>|<operation>". A final "core:default" set gathers every command of those sets.
 */
#include "shell/permissions.h"

namespace korrid::shell {

std::vector<PermissionSet> builtin_permission_sets() {
  // For example, set("resources", {"close"}) yields identifier "core:resources" with the single
  // command "plugin:resources|close".
  auto set = [](std::string service, std::vector<std::string_view> operations) {
    PermissionSet result{.identifier = "core:" + service, .commands = {}};
    for (auto op : operations) result.commands.push_back("plugin:" + service + "|" + std::string(op));
    return result;
  };
  // These are nine sets, kept in this order; the default set's command order follows it.
  std::vector<PermissionSet> sets = {
      set("app", {"version", "name", "identifier", "app_show", "app_hide", "default_window_icon"}),
      set("event", {"listen", "unlisten", "emit", "emit_to"}),
      set("image", {"new", "from_bytes", "from_path", "rgba", "size"}),
      set("menu", {"new", "append", "prepend", "insert", "remove", "items", "popup",
                   "set_as_app_menu", "set_as_window_menu", "set_text", "set_enabled",
                   "set_checked"}),
      set("path", {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname",
                   "basename", "is_absolute"}),
      set("resources", {"close"}),
      set("tray", {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip",
                   "set_title", "set_visible"}),
      set("webview", {"create_webview", "create_webview_window", "get_all_webviews",
                      "webview_close", "set_webview_size", "set_webview_position",
                      "set_webview_focus", "set_webview_zoom", "print"}),
      set("window", {"create", "get_all_windows", "close", "destroy", "show", "hide",
                     "minimize", "unminimize", "maximize", "unmaximize", "set_focus",
                     "set_title", "set_size", "set_position", "set_fullscreen",
                     "start_dragging", "inner_size", "outer_size", "is_visible"}),
  };
  PermissionSet all{.identifier = "core:default", .commands = {}};
  // "core:default" concatenates the commands of every set above, one set after another. Each
  // command keeps its service prefix, so no two sets share a command.
  for (const auto& s : sets) all.commands.insert(all.commands.end(), s.commands.begin(), s.commands.end());
  // The default set is pushed last, so the result holds ten sets with "core:default" at the end.
  sets.push_back(std::move(all));
  return sets;
}

}  // namespace korrid::shell

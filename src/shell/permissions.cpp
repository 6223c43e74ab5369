#include "shell/permissions.h"

#include <algorithm>

#include "shell/bridge.h"

namespace korrid::shell {

namespace {

bool is_known(std::span<const PermissionSet> catalogue, std::span<const std::string> known,
              std::string_view command) {
  if (std::ranges::find(known, command) != known.end()) return true;
  return std::ranges::any_of(catalogue, [&](const PermissionSet& set) {
    return std::ranges::find(set.commands, command) != set.commands.end();
  });
}

}  // namespace

CallDecision decide_call(std::span<const PermissionSet> catalogue,
                         std::span<const std::string> known, std::string_view command) {
  using Kind = CallDecision::Kind;
  if (command == kChannelFetchCommand) return {Kind::CarryOut, {}};
  std::string name(command);
  if (!is_known(catalogue, known, command))
    return {Kind::NotFound, "Command " + name + " not found"};
  return {Kind::NotAllowed, "Command " + name + " not allowed by ACL"};
}

CallAnswer answer_call(std::span<const PermissionSet> catalogue,
                       const std::vector<std::unique_ptr<Service>>& services,
                       std::string_view text) {
  auto call = decode_call(text);
  if (!call) return {std::nullopt, call.error().text};
  std::vector<std::string> known;
  for (const auto& service : services)
    for (auto& command : service->commands()) known.push_back(std::move(command));
  auto decision = decide_call(catalogue, known, call->command);
  // The channel fetch is all that is carried out, and no channel ever has
  // data queued: the application opens none.
  if (decision.kind == CallDecision::Kind::CarryOut) return {"null", {}};
  return {std::nullopt, decision.error};
}

std::vector<PermissionSet> builtin_permission_sets() {
  auto set = [](std::string service, std::vector<std::string_view> operations) {
    PermissionSet result{.identifier = "core:" + service, .commands = {}};
    for (auto op : operations) result.commands.push_back("plugin:" + service + "|" + std::string(op));
    return result;
  };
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
  for (const auto& s : sets) all.commands.insert(all.commands.end(), s.commands.begin(), s.commands.end());
  sets.push_back(std::move(all));
  return sets;
}

}  // namespace korrid::shell

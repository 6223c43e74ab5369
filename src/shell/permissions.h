// What the shell does with a call from a page: the permission table of the
// manifest decides over the known service commands.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/manifest.h"

namespace korrid::shell {

// The shell's own command that hands a page the data queued on a channel;
// it needs no grant.
inline constexpr std::string_view kChannelFetchCommand = "plugin:channel|fetch";

// Who calls: the window and webview labels and the serialised origin of the
// top-level document.
struct Caller {
  std::string_view window;
  std::string_view webview;
  std::string_view origin;
};

struct CallDecision {
  enum class Kind { CarryOut, NotAllowed, NotFound };
  Kind kind;
  std::string error;  // the text the page's call fails with, unless CarryOut
  friend bool operator==(const CallDecision&, const CallDecision&) = default;
};

// `known` are the full names of every service command: those of the
// catalogue and of the registered services. A known command is carried out
// only when a grant covers the caller and no denial does; any other name is
// not found.
CallDecision decide_call(const PermissionTable& table, std::span<const PermissionSet> catalogue,
                         std::span<const std::string> known, std::string_view command,
                         const Caller& caller);

// One permission set per built-in service of the shell (application,
// events, images, menus, paths, resources, tray, webview, window), then the
// default set that gathers them.
std::vector<PermissionSet> builtin_permission_sets();

}  // namespace korrid::shell

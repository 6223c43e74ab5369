// What the shell does with a call from a page. The application grants no
// page any native operation, whatever its window or origin: a service
// command is refused, any other name is not found, and only the shell's
// own channel fetch is carried out.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "shell/manifest.h"

namespace korrid::shell {

// The shell's own command that hands a page the data queued on a channel;
// it needs no grant.
inline constexpr std::string_view kChannelFetchCommand = "plugin:channel|fetch";

struct CallDecision {
  enum class Kind { CarryOut, NotAllowed, NotFound };
  Kind kind;
  std::string error;  // the text the page's call fails with, unless CarryOut
  friend bool operator==(const CallDecision&, const CallDecision&) = default;
};

// `catalogue` and `known` (the commands of the registered services) name
// every service command; any other name is not found.
CallDecision decide_call(std::span<const PermissionSet> catalogue,
                         std::span<const std::string> known, std::string_view command);

// The answer to one call text as the page sent it: the JSON value its call
// resolves with, or the text it fails with.
struct CallAnswer {
  std::optional<std::string> json;
  std::string error;
};
CallAnswer answer_call(std::span<const PermissionSet> catalogue,
                       const std::vector<std::unique_ptr<Service>>& services,
                       std::string_view text);

// One permission set per built-in service of the shell (application,
// events, images, menus, paths, resources, tray, webview, window), then the
// default set that gathers them.
std::vector<PermissionSet> builtin_permission_sets();

}  // namespace korrid::shell

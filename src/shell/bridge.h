// Calls from a page to the native side, as they arrive: untrusted text of
// any shape, size and encoding. Decoding either yields a well-formed call
// or says why not; it never fails otherwise.
//
// What the shell does with a call: the application grants no page any
// native operation, whatever its window or origin, so a service command is
// refused, any other name is not found, and only the shell's own channel
// fetch is carried out.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/app.h"
#include "shell/app_manifest.h"
#include "run_loop.h"

namespace korrid::shell {

// Larger calls are refused unread.
inline constexpr std::size_t kMaxCallBytes = 1 << 20;
inline constexpr std::size_t kMaxCommandBytes = 256;
// Deeper arguments are refused, so that decoding needs bounded stack.
inline constexpr std::size_t kMaxArgumentDepth = 64;

struct BridgeCall {
  std::string command;  // full name, valid UTF-8 without control characters
  std::string args;     // the arguments' JSON text, "null" when absent
};

// A call is a JSON object (RFC 8259) with a string member "cmd", at most one,
// and an optional member "args" of any JSON value; other members are
// ignored. The text must be UTF-8.
Result<BridgeCall> decode_call(std::string_view text);

// The shell's own command that hands a page the data queued on a channel;
// it needs no grant.
inline constexpr std::string_view kChannelFetchCommand = "plugin:channel|fetch";

struct CallDecision {
  enum class Kind { CarryOut, NotAllowed, NotFound };
  Kind kind;
  std::string error;  // the text the page's call fails with, unless CarryOut
  friend bool operator==(const CallDecision&, const CallDecision&) = default;
};

// `catalogue` and `known` (the commands the shell's services added to the
// pages) name every service command; any other name is not found.
CallDecision decide_call(std::span<const PermissionSet> catalogue,
                         std::span<const std::string> known, std::string_view command);

// The answer to one call text as the page sent it: the JSON value its call
// resolves with, or the text it fails with.
struct CallAnswer {
  std::optional<std::string> json;
  std::string error;
};
CallAnswer answer_call(std::span<const PermissionSet> catalogue,
                       std::span<const PageExtension> extensions, std::string_view text);

// Adds `extension` to every page that a window of `app` loads; for the
// shell's services, while they are set up.
void extend_pages(AppHandle& app, PageExtension extension);

// The page's side of the bridge, in its own world: window.__KORRID__.invoke
// (cmd, args), a promise of the call's answer, numbered so that answers may
// come in any order, over the backend's own transport. `setup` is script
// statements run first, which may return to leave the document without a
// bridge; `transport` is a script expression of an object with
//   encode(id, cmd, args): the call's text, which counts against the limit;
//   post(id, text): sends it;
//   listen(settle): calls settle(reply) with each answer {id, ok, value}.
std::string page_bridge_script(std::string_view setup, std::string_view transport);

}  // namespace korrid::shell

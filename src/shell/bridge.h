// Calls from a page to the native side, as they arrive: untrusted text of
// any shape, size and encoding. Decoding either yields a well-formed call
// or says why not; it never fails otherwise.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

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

}  // namespace korrid::shell

// The message a second launch sends to the running instance, over the
// instance socket on freedesktop systems and the instance pipe on Windows.
// Numbers are little-endian u32.
//
//   header: magic "KRH1", payload length (u32)
//   payload: strings, each a length (u32) and its bytes: the working
//            directory, the activation token, then every argument
//   answer: one byte, kAcknowledgement once the instance has taken it, or
//           kRefusal for a message it read whole and will not take; a
//           connection closed without an answer was not read (the instance
//           was busy or cut a slow peer off) and is worth trying again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/instance_guard.h"

namespace korrid::platform::hand_over_message {

constexpr std::size_t kMagicSize = 4;
constexpr std::size_t kHeaderSize = 8;
// Far above any real command line; a peer that sends more is cut off.
constexpr std::size_t kMaxPayload = 1 << 20;
constexpr std::size_t kMaxArguments = 16384;
// The running instance's answers.
constexpr char kAcknowledgement = '\x06';
constexpr char kRefusal = '\x15';

// None when the hand-over does not fit the limits.
std::optional<std::string> encode(const HandOver& hand_over);

// Whether the first bytes of a message, at most kMagicSize of them, may
// begin one of ours: a peer that sends something else is refused without
// waiting for the rest.
bool starts_like_ours(std::string_view start);

// From a header: the payload length that follows, or none when the header
// is not ours or announces more than kMaxPayload.
std::optional<std::size_t> payload_length(std::string_view header);

// None when the payload is cut short, has bytes left over or holds too many
// arguments.
std::optional<HandOver> decode_payload(std::string_view payload);

}  // namespace korrid::platform::hand_over_message

// Fuzzes the hand-over message of a second launch.
//
// The input is read as a whole message. For every input:
//  - starts_like_ours, payload_length and decode_payload agree with a
//    reading of the format as its header states it (magic "KRH1", a u32
//    length at most kMaxPayload, then length-prefixed strings: directory,
//    token, at most kMaxArguments arguments, nothing left over);
//  - a message that decodes encodes again to exactly its own bytes;
//  - a hand-over made of the input's pieces encodes (when within the limits)
//    to a message that decodes to the same hand-over.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hand_over_message.h"
#include "promise.h"

namespace {

using korrid::fuzz::promise;
namespace message = korrid::platform::hand_over_message;
using korrid::platform::HandOver;

std::uint32_t u32_at(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{static_cast<std::uint8_t>(bytes[at + i])} << (8 * i);
  return value;
}

// The strings of a payload, as the format lays them out.
std::optional<std::vector<std::string>> payload_strings(std::string_view payload) {
  std::vector<std::string> strings;
  std::size_t at = 0;
  while (at < payload.size()) {
    if (payload.size() - at < 4) return std::nullopt;
    std::uint32_t length = u32_at(payload, at);
    at += 4;
    if (length > payload.size() - at) return std::nullopt;
    strings.emplace_back(payload.substr(at, length));
    at += length;
  }
  if (strings.size() < 2 || strings.size() - 2 > message::kMaxArguments) return std::nullopt;
  return strings;
}

bool same(const HandOver& a, const HandOver& b) {
  return a.arguments == b.arguments && a.working_directory == b.working_directory &&
         a.activation_token == b.activation_token;
}

void check_message(std::string_view bytes) {
  for (std::size_t n = 0; n <= std::min(bytes.size(), message::kMagicSize); ++n) {
    auto start = bytes.substr(0, n);
    promise(message::starts_like_ours(start) == std::string_view("KRH1").starts_with(start),
            "starts_like_ours takes exactly the prefixes of the magic", {start});
  }
  if (bytes.size() < message::kHeaderSize) return;
  auto header = bytes.substr(0, message::kHeaderSize);
  auto length = message::payload_length(header);
  bool ours = header.starts_with("KRH1") && u32_at(header, 4) <= message::kMaxPayload;
  promise(length.has_value() == ours, "payload_length takes exactly our headers", {header});
  promise(!length || *length == u32_at(header, 4), "payload_length reads the header's length", {header});

  auto payload = bytes.substr(message::kHeaderSize);
  auto decoded = message::decode_payload(payload);
  auto strings = payload_strings(payload);
  promise(decoded.has_value() == strings.has_value(), "decode_payload follows the format", {payload});
  if (!decoded) return;
  promise(decoded->working_directory == (*strings)[0] && decoded->activation_token == (*strings)[1] &&
              std::equal(decoded->arguments.begin(), decoded->arguments.end(), strings->begin() + 2,
                         strings->end()) &&
              decoded->arguments.size() == strings->size() - 2,
          "the fields are the payload's strings in order", {payload});
  if (length && *length == payload.size()) {
    auto encoded = message::encode(*decoded);
    promise(encoded && *encoded == bytes, "a decoded message encodes to its own bytes",
            {bytes, encoded.value_or("(none)")});
  }
}

// The input's pieces between 0xFF bytes: directory, token, arguments.
void check_encoding(std::string_view bytes) {
  korrid::fuzz::Bytes input(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  HandOver hand_over;
  hand_over.working_directory = input.until('\xFF');
  hand_over.activation_token = input.until('\xFF');
  while (!input.empty()) hand_over.arguments.emplace_back(input.until('\xFF'));
  std::size_t payload = 4 * (2 + hand_over.arguments.size()) + hand_over.working_directory.size() +
                        hand_over.activation_token.size();
  for (const auto& argument : hand_over.arguments) payload += argument.size();
  bool fits = hand_over.arguments.size() <= message::kMaxArguments && payload <= message::kMaxPayload;
  auto encoded = message::encode(hand_over);
  promise(encoded.has_value() == fits, "a hand-over encodes exactly when it fits the limits");
  if (!encoded) return;
  auto length = message::payload_length(std::string_view(*encoded).substr(0, message::kHeaderSize));
  promise(length && *length + message::kHeaderSize == encoded->size(), "the header announces the payload");
  auto decoded = message::decode_payload(std::string_view(*encoded).substr(message::kHeaderSize));
  promise(decoded && same(*decoded, hand_over), "an encoded hand-over decodes to itself", {*encoded});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_message(bytes);
  check_encoding(bytes);
  return 0;
}

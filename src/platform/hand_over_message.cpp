/*
 * Builds and reads the hand-over message. encode writes the header and payload in one string. A
 * reader checks the first bytes with starts_like_ours, then the 8-byte header with payload_length,
 * then passes exactly that many bytes to decode_payload. Numbers go byte by byte, low byte first,
 * so the host's byte order does not matter.
 */
#include "hand_over_message.h"

namespace korrid::platform::hand_over_message {

namespace {

constexpr std::string_view kMagic = "KRH1";

void put_u32(std::string& out, std::uint32_t value) {
  // For example, 5 is written as the bytes 05 00 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::optional<std::uint32_t> take_u32(std::string_view& in) {
  if (in.size() < 4) return std::nullopt;
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  in.remove_prefix(4);
  return value;
}

std::optional<std::string> take_string(std::string_view& in) {
  auto length = take_u32(in);
  // A length beyond the bytes left fails without consuming anything past the length field.
  if (!length || *length > in.size()) return std::nullopt;
  std::string value(in.substr(0, *length));
  in.remove_prefix(*length);
  return value;
}

}  // namespace

std::optional<std::string> encode(const HandOver& hand_over) {
  if (hand_over.arguments.size() > kMaxArguments) return std::nullopt;
  std::string payload;
  auto put_string = [&](const std::string& s) {
    put_u32(payload, static_cast<std::uint32_t>(s.size()));
    payload += s;
  };
  // Sized before anything is built: one u32 each for directory and token, one per argument, plus
  // their bytes. For directory "/h", an empty token and argument "a", that is 4*3 + 2 + 0 + 1 =
  // 15.
  std::size_t total = 4 * (2 + hand_over.arguments.size()) + hand_over.working_directory.size() +
                      hand_over.activation_token.size();
  for (const auto& argument : hand_over.arguments) total += argument.size();
  if (total > kMaxPayload) return std::nullopt;
  put_string(hand_over.working_directory);
  put_string(hand_over.activation_token);
  for (const auto& argument : hand_over.arguments) put_string(argument);

  std::string message(kMagic);
  put_u32(message, static_cast<std::uint32_t>(payload.size()));
  return message + payload;
}

// A partial magic is accepted: "KR" and an empty start pass, "KX" does not.
bool starts_like_ours(std::string_view start) {
  start = start.substr(0, kMagicSize);
  return kMagic.substr(0, start.size()) == start;
}

std::optional<std::size_t> payload_length(std::string_view header) {
  if (header.size() != kHeaderSize || header.substr(0, 4) != kMagic) return std::nullopt;
  header.remove_prefix(4);
  auto length = take_u32(header);
  if (!length || *length > kMaxPayload) return std::nullopt;
  return *length;
}

std::optional<HandOver> decode_payload(std::string_view payload) {
  HandOver hand_over;
  auto directory = take_string(payload);
  auto token = take_string(payload);
  if (!directory || !token) return std::nullopt;
  hand_over.working_directory = std::move(*directory);
  hand_over.activation_token = std::move(*token);
  while (!payload.empty()) {
    // Refuses a further argument once kMaxArguments are read, the same limit encode keeps.
    if (hand_over.arguments.size() == kMaxArguments) return std::nullopt;
    auto argument = take_string(payload);
    if (!argument) return std::nullopt;
    hand_over.arguments.push_back(std::move(*argument));
  }
  return hand_over;
}

}  // namespace korrid::platform::hand_over_message

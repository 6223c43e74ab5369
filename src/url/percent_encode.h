// Percent-encoded bytes (URL Standard, "Percent-encoded bytes").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace url::detail {

// The standard's percent-encode sets. Each set contains every set above it,
// so the enum's order is the containment order; every set holds the C0
// controls and all bytes above U+007E, which makes UTF-8 percent-encoding a
// code point the same as percent-encoding each of its UTF-8 bytes.
enum class EncodeSet : std::uint8_t {
  C0Control,
  Fragment,
  Query,
  SpecialQuery,
  Path,
  Userinfo,
  Component,
  FormUrlencoded,
};

bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends `input` to `out`, each byte in `set` written as %XX (upper case).
void percent_encode_append(std::string& out, std::string_view input, EncodeSet set);
void percent_encode_append(std::string& out, unsigned char byte, EncodeSet set);

// "percent-decode": %XX with two hex digits becomes that byte; any other '%'
// stays as it is.
std::string percent_decode(std::string_view input);

inline bool is_ascii_alpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_hex_digit(unsigned char c) {
  return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
inline bool is_ascii_alphanumeric(unsigned char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
inline unsigned char ascii_lower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c | 0x20) : c;
}
inline int hex_value(unsigned char c) {
  if (is_ascii_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// True when `s` is well-formed UTF-8.
bool is_valid_utf8(std::string_view s);
// "UTF-8 decode without BOM" followed by "UTF-8 encode": ill-formed
// sequences become U+FFFD, as the standard's decoders do.
std::string utf8_replace_invalid(std::string_view s);

}  // namespace url::detail

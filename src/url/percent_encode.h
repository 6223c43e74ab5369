// Percent-encoded bytes (URL Standard, "Percent-encoded bytes").
#pragma once

#include <array>
#include <cstddef>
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

namespace encode_table {
// For each byte, the first (narrowest) set that contains it; 0xFF when none.
// '`' and '\'' do not follow the containment order and are special-cased in
// in_encode_set.
constexpr std::array<std::uint8_t, 256> make() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = 0xFF;
  auto first = [&t](std::string_view bytes, EncodeSet s) {
    for (char c : bytes) {
      auto& v = t[static_cast<unsigned char>(c)];
      if (v == 0xFF) v = static_cast<std::uint8_t>(s);
    }
  };
  for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(EncodeSet::C0Control);
  for (int c = 0x7F; c < 0x100; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(EncodeSet::C0Control);
  first(" \"<>", EncodeSet::Fragment);
  first("#", EncodeSet::Query);
  first("?^{}", EncodeSet::Path);
  first("/:;=@[\\]|", EncodeSet::Userinfo);
  first("$%&+,", EncodeSet::Component);
  first("!()~", EncodeSet::FormUrlencoded);
  return t;
}
inline constexpr auto kFirstSet = make();
}  // namespace encode_table

inline bool in_encode_set(unsigned char byte, EncodeSet set) {
  // '`' is in the fragment set and again from the path set on, but not in the
  // two query sets ("The query percent-encode set ... cannot be defined in
  // terms of the fragment percent-encode set due to the omission of U+0060").
  if (byte == '`') {
    return set != EncodeSet::C0Control && set != EncodeSet::Query && set != EncodeSet::SpecialQuery;
  }
  // '\'' is in the special-query set but not in the path and userinfo sets,
  // which build on the (plain) query set; it returns in the form set.
  if (byte == '\'') return set == EncodeSet::SpecialQuery || set == EncodeSet::FormUrlencoded;
  return encode_table::kFirstSet[byte] <= static_cast<std::uint8_t>(set);
}

// Appends the byte to `out`, as %XX (upper case) when it is in `set`.
inline void percent_encode_append(std::string& out, unsigned char byte, EncodeSet set) {
  if (in_encode_set(byte, set)) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const char escaped[3] = {'%', kHex[byte >> 4], kHex[byte & 0xF]};
    out.append(escaped, 3);
  } else {
    out += static_cast<char>(byte);
  }
}

// The same for each byte of `input`.
void percent_encode_append(std::string& out, std::string_view input, EncodeSet set);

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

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
// kInSet[set][byte]: whether `byte` is in percent-encode set `set`.
using Table = std::array<std::array<bool, 256>, 8>;
constexpr Table make() {
  Table t{};
  auto add = [&t](EncodeSet from, std::string_view bytes) {
    // A byte added to one set is in every later (wider) set too.
    for (auto s = static_cast<std::size_t>(from); s < t.size(); ++s) {
      for (char c : bytes) t[s][static_cast<unsigned char>(c)] = true;
    }
  };
  for (int c = 0; c < 0x100; ++c) {
    if (c < 0x20 || c > 0x7E) {
      for (auto& set : t) set[static_cast<std::size_t>(c)] = true;
    }
  }
  add(EncodeSet::Fragment, " \"<>");
  add(EncodeSet::Query, "#");
  add(EncodeSet::Path, "?^{}");
  add(EncodeSet::Userinfo, "/:;=@[\\]|");
  add(EncodeSet::Component, "$%&+,");
  add(EncodeSet::FormUrlencoded, "!()~");
  // Two bytes break the containment order. '`' is in the fragment set and
  // again from the path set on, but not in the two query sets ("The query
  // percent-encode set ... cannot be defined in terms of the fragment
  // percent-encode set due to the omission of U+0060"). '\'' is in the
  // special-query set only, until the form set takes it again.
  add(EncodeSet::Fragment, "`");
  t[static_cast<std::size_t>(EncodeSet::Query)]['`'] = false;
  t[static_cast<std::size_t>(EncodeSet::SpecialQuery)]['`'] = false;
  t[static_cast<std::size_t>(EncodeSet::SpecialQuery)]['\''] = true;
  t[static_cast<std::size_t>(EncodeSet::FormUrlencoded)]['\''] = true;
  return t;
}
inline constexpr Table kInSet = make();
}  // namespace encode_table

inline bool in_encode_set(unsigned char byte, EncodeSet set) {
  return encode_table::kInSet[static_cast<std::size_t>(set)][byte];
}

inline void append_percent_escape(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const char escaped[3] = {'%', kHex[byte >> 4], kHex[byte & 0xF]};
  out.append(escaped, 3);
}

// Appends the byte to `out`, as %XX (upper case) when it is in `set`.
inline void percent_encode_append(std::string& out, unsigned char byte, EncodeSet set) {
  if (in_encode_set(byte, set)) {
    append_percent_escape(out, byte);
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

}  // namespace url::detail

/*
 * Decodes, checks and repairs UTF-8, and converts between code points and 16-bit units.
 * sequence_length alone decides what well-formed UTF-8 is: decode_utf8, is_valid_utf8 and
 * utf8_replace_invalid step through text by its result, and the last also skips by the
 * maximal-subpart length it reports. On the 16-bit side, decode_utf16 pairs surrogates and
 * utf8_from_utf16_units turns unpaired ones into U+FFFD or no result.
 */
#include "base/utf8.h"

#include <cstdint>

namespace korrid {

namespace {

// U+FFFD as its three UTF-8 bytes.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at text[at], or 0 when it is
// ill-formed, with the length of its maximal subpart in `bad` (Unicode's
// "substitution of maximal subparts", which the Encoding Standard's decoder
// follows: one U+FFFD per maximal subpart). The byte ranges leave out
// overlong forms, encoded surrogates and values above U+10FFFF.
std::size_t sequence_length(std::string_view text, std::size_t at, std::size_t& bad) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  std::uint8_t lead = byte(at);
  bad = 1;
  if (lead < 0x80) return 1;
  std::size_t need;
  // Only the first continuation byte gets the narrowed range: E0 80 80 is overlong, since 80 is
  // below A0, so it returns 0 with bad 1.
  std::uint8_t low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // Text ending mid-sequence is ill-formed; bad keeps the bytes matched so far, so a trailing E2
    // 82 gives bad 2 and one U+FFFD for both bytes.
    if (at + k >= text.size()) return 0;
    std::uint8_t next = byte(at + k);
    if (next < low || next > high) return 0;
    low = 0x80;
    high = 0xBF;
    bad = k + 1;
  }
  return need + 1;
}

}  // namespace

std::optional<Utf8Char> decode_utf8(std::string_view text, std::size_t at) {
  std::size_t bad = 0;
  std::size_t length = sequence_length(text, at, bad);
  if (length == 0) return std::nullopt;
  // Indexed by length, masks the lead byte down to its payload bits; index 0 is never reached
  // because length 0 returned above. C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
  static constexpr std::uint8_t kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t cp = static_cast<std::uint8_t>(text[at]) & kLeadBits[length];
  for (std::size_t i = 1; i < length; ++i) cp = (cp << 6) | (static_cast<std::uint8_t>(text[at + i]) & 0x3F);
  return Utf8Char{cp, length};
}

bool is_valid_utf8(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    // ASCII is stepped over without the call.
    if (static_cast<std::uint8_t>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    std::size_t bad = 0;
    std::size_t length = sequence_length(text, at, bad);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string utf8_replace_invalid(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t bad = 0;
    std::size_t length = sequence_length(text, at, bad);
    if (length == 0) {
      out += kReplacement;
      // The whole maximal subpart is skipped, so it yields a single U+FFFD.
      at += bad;
    } else {
      out.append(text.substr(at, length));
      at += length;
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  // The shortest form, chosen by thresholds 0x80, 0x800 and 0x10000: 0xE9 becomes C3 A9.
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::size_t utf8_sequence_start(std::string_view text, std::size_t at) {
  while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

Utf16Char decode_utf16(std::wstring_view units, std::size_t at) {
  // Through char16_t, so a 32-bit wchar_t keeps only its low 16 bits.
  char32_t unit = static_cast<char16_t>(units[at]);
  // 0 past the end makes a trailing high surrogate unpaired.
  char32_t next = at + 1 < units.size() ? static_cast<char16_t>(units[at + 1]) : 0;
  if (unit >= 0xD800 && unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF)
    return {0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00), 2};
  return {unit, 1};
}

void append_utf16(std::wstring& out, char32_t code_point) {
  if (code_point < 0x10000) {
    out.push_back(static_cast<wchar_t>(code_point));
  } else {
    // The inverse of decode_utf16: 0x1F600 becomes 0xF600, then D83D and DE00.
    code_point -= 0x10000;
    out.push_back(static_cast<wchar_t>(0xD800 + (code_point >> 10)));
    out.push_back(static_cast<wchar_t>(0xDC00 + (code_point & 0x3FF)));
  }
}

std::optional<std::string> utf8_from_utf16_units(std::wstring_view units, bool strict) {
  std::string out;
  // A lower bound, as each unit gives at least one byte.
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size();) {
    auto decoded = decode_utf16(units, i);
    i += decoded.length;
    // After decode_utf16, only an unpaired surrogate falls in this range.
    if (decoded.code_point >= 0xD800 && decoded.code_point <= 0xDFFF) {
      if (strict) return std::nullopt;
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, decoded.code_point);
    }
  }
  return out;
}

}  // namespace korrid

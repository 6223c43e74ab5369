/*
 * Converts text between UTF-8 and UTF-16 on top of the shared decoders, and quotes single
 * arguments for a Windows command line. utf8_from_utf16 and strict_utf8_from_utf16 differ only in
 * the flag they pass to the shared converter, and the lenient one takes its result without
 * checking it.
 */
#include "platform/win32/text_win32.h"

#include <cstdint>

#include "base/utf8.h"

namespace korrid::platform::win32 {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_surrogate(char32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

}  // namespace

std::string utf8_from_utf16(std::wstring_view text) {
  return *utf8_from_utf16_units(text, false);
}

std::optional<std::string> strict_utf8_from_utf16(std::wstring_view text) {
  return utf8_from_utf16_units(text, true);
}

std::wstring well_formed_utf16(std::wstring_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto decoded = decode_utf16(text, i);
    i += decoded.length;
    // Any decoded value in the surrogate range is written as U+FFFD instead.
    append_utf16(out, is_surrogate(decoded.code_point) ? kReplacement : decoded.code_point);
  }
  return out;
}

// Backslashes are literal unless they precede a quote: there each one is
// doubled, and the quote escaped.
std::wstring quote_command_line_argument(std::wstring_view argument) {
  // A non-empty argument without whitespace or quotes is returned unchanged; an empty one still
  // becomes `""`, so it remains a separate argument.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
    return std::wstring(argument);
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Example: `a\"b` becomes `"a\\\"b"`: the one backslash before the quote turns into two, plus
    // one that escapes the quote.
    if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
    else out.append(backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  // Trailing backslashes are doubled so that the closing quote stays unescaped: `a b\` becomes `"a
  // b\\"`.
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

std::optional<std::wstring> utf16_from_utf8(std::string_view text) {
  std::wstring out;
  // UTF-16 never needs more units than the UTF-8 has bytes (four bytes give at most two units), so
  // this reserve is an upper bound.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto decoded = decode_utf8(text, i);
    // The first ill-formed sequence makes the whole conversion fail.
    if (!decoded) return std::nullopt;
    append_utf16(out, decoded->code_point);
    i += decoded->length;
  }
  return out;
}

}  // namespace korrid::platform::win32

// UTF-8 encoding and decoding, shared by every layer that meets raw text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korrid {

struct Utf8Char {
  char32_t code_point;
  std::size_t length;  // in bytes
};

// The well-formed character that starts at `at`: none for an overlong form,
// an encoded surrogate, a value above U+10FFFF or a truncated sequence.
std::optional<Utf8Char> decode_utf8(std::string_view text, std::size_t at);

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF, no truncated sequence.
bool is_valid_utf8(std::string_view text);

// "UTF-8 decode without BOM" followed by "UTF-8 encode": every ill-formed
// sequence becomes U+FFFD (one per maximal subpart), as the Encoding
// Standard's decoder does.
std::string utf8_replace_invalid(std::string_view text);

void append_utf8(std::string& out, char32_t code_point);

// Where the sequence that the byte at `at` belongs to starts: `at` itself
// unless that is a continuation byte, else the nearest byte before it that
// is not (0 at the most). For cutting text without splitting a character.
std::size_t utf8_sequence_start(std::string_view text, std::size_t at);

struct Utf16Char {
  char32_t code_point;  // an unpaired surrogate stands for itself
  std::size_t length;   // in 16-bit units
};

// The character that starts at unit `at` of 16-bit units (Windows'
// wchar_t): a surrogate pair is one; an unpaired surrogate is itself, for
// the caller to decide what becomes of it.
Utf16Char decode_utf16(std::wstring_view units, std::size_t at);

// `code_point` as one or two 16-bit units.
void append_utf16(std::wstring& out, char32_t code_point);

// 16-bit units (Windows' wchar_t) as UTF-8. An unpaired surrogate becomes
// U+FFFD, or, when `strict`, makes the result none.
std::optional<std::string> utf8_from_utf16_units(std::wstring_view units, bool strict);

}  // namespace korrid

// Fuzzes the UTF-8 and UTF-16 conversions against ICU.
//
// The input is read as bytes of UTF-8 and, pairwise little-endian, as
// 16-bit units. For every input:
//  - is_valid_utf8 agrees with ICU's strict conversion;
//  - utf8_replace_invalid gives valid UTF-8, leaves valid text alone, is
//    idempotent, and agrees with ICU's substitution of U+FFFD (one per
//    maximal subpart);
//  - decode_utf8 walks valid text in sequences that append_utf8 writes back
//    byte for byte, and utf8_sequence_start never leaves a cut that splits a
//    character;
//  - utf8_from_utf16_units gives valid UTF-8 equal to ICU's substituting
//    conversion, and in strict mode fails exactly when a surrogate is
//    unpaired (and else gives the same text);
//  - decode_utf16 / append_utf16 give the units back.
#include <unicode/ustring.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "promise.h"

namespace {

using korrid::fuzz::promise;

std::optional<std::u16string> icu_from_utf8(std::string_view text, bool substitute) {
  std::u16string out(text.size() + 1, u'\0');
  int32_t length = 0;
  UErrorCode error = U_ZERO_ERROR;
  if (substitute) {
    u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                         static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &error);
  } else {
    u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                  static_cast<int32_t>(text.size()), &error);
  }
  if (U_FAILURE(error)) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::optional<std::string> icu_to_utf8(std::u16string_view units, bool substitute) {
  std::string out(units.size() * 3 + 1, '\0');
  int32_t length = 0;
  UErrorCode error = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, units.data(),
                     static_cast<int32_t>(units.size()), substitute ? 0xFFFD : U_SENTINEL, nullptr, &error);
  if (U_FAILURE(error)) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

void check_utf8(std::string_view text) {
  using namespace korrid;
  bool valid = is_valid_utf8(text);
  promise(valid == icu_from_utf8(text, false).has_value(), "is_valid_utf8 agrees with ICU", {text});

  std::string replaced = utf8_replace_invalid(text);
  promise(is_valid_utf8(replaced), "the replacement is valid UTF-8", {text, replaced});
  promise(!valid || replaced == text, "valid text is left alone", {text, replaced});
  promise(utf8_replace_invalid(replaced) == replaced, "the replacement is idempotent", {text, replaced});
  auto icu = icu_from_utf8(text, true);
  auto icu_utf8 = icu ? icu_to_utf8(*icu, false) : std::nullopt;
  promise(icu_utf8 && *icu_utf8 == replaced, "the replacement agrees with ICU's substitution",
          {text, replaced, icu_utf8.value_or("(ICU failed)")});

  // Walking the replaced text: every sequence decodes and encodes back.
  std::string again;
  std::vector<bool> starts(replaced.size() + 1, false);
  starts[replaced.size()] = true;
  for (std::size_t at = 0; at < replaced.size();) {
    starts[at] = true;
    auto decoded = decode_utf8(replaced, at);
    promise(decoded.has_value(), "valid text decodes at every sequence start", {replaced});
    promise(decoded->code_point <= 0x10FFFF && (decoded->code_point < 0xD800 || decoded->code_point > 0xDFFF),
            "a decoded code point is a scalar value", {replaced});
    std::size_t before = again.size();
    append_utf8(again, decoded->code_point);
    promise(again.size() - before == decoded->length, "append_utf8 writes as many bytes as were decoded",
            {replaced});
    at += decoded->length;
  }
  promise(again == replaced, "decode and encode give the text back", {replaced, again});

  for (std::size_t at = 0; at <= replaced.size(); ++at) {
    std::size_t start = utf8_sequence_start(replaced, at);
    promise(start <= at, "a sequence starts at or before the byte", {replaced});
    promise(starts[start], "a cut at a sequence start does not split a character", {replaced});
  }
}

void check_utf16(std::string_view bytes) {
  using namespace korrid;
  std::u16string units16;
  std::wstring units;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    auto unit = static_cast<char16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                      (static_cast<std::uint8_t>(bytes[i + 1]) << 8));
    units16.push_back(unit);
    units.push_back(static_cast<wchar_t>(unit));
  }
  auto lenient = utf8_from_utf16_units(units, false);
  promise(lenient.has_value(), "the lenient conversion always gives text");
  promise(is_valid_utf8(*lenient), "UTF-16 converts to valid UTF-8", {*lenient});
  auto icu = icu_to_utf8(units16, true);
  promise(icu && *icu == *lenient, "the conversion agrees with ICU's substitution",
          {*lenient, icu.value_or("(ICU failed)")});

  bool unpaired = !icu_to_utf8(units16, false).has_value();
  auto strict = utf8_from_utf16_units(units, true);
  promise(strict.has_value() == !unpaired, "strict mode fails exactly on an unpaired surrogate", {*lenient});
  promise(!strict || *strict == *lenient, "strict and lenient agree on well-formed units", {*lenient});

  std::wstring back;
  for (std::size_t at = 0; at < units.size();) {
    auto decoded = decode_utf16(units, at);
    promise(decoded.length == 1 || decoded.length == 2, "a character is one or two units");
    append_utf16(back, decoded.code_point);
    at += decoded.length;
  }
  promise(back == units, "decode_utf16 and append_utf16 give the units back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_utf8(bytes);
  check_utf16(bytes);
  return 0;
}

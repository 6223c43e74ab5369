/*
 * Trims Unicode white space from both ends of UTF-8 text, returning a view into the input.
 */
#include "app/text.h"


#include "base/utf8.h"

namespace korrid::app {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto decoded = decode_utf8(text, begin);
    // An undecodable sequence stops the trim, so invalid bytes are kept, not skipped.
    if (!decoded || !is_white_space(decoded->code_point)) break;
    begin += decoded->length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Stepping back to the start of the last sequence lets a multibyte space, such as U+3000 in
    // three bytes, be removed whole.
    std::size_t start = utf8_sequence_start(text, end - 1);
    auto decoded = decode_utf8(text, start);
    if (!decoded || !is_white_space(decoded->code_point)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace korrid::app

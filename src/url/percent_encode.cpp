/*
 * Percent-encodes a byte run by appending each stretch of bytes outside the set in one call and
 * escaping the bytes inside it, and percent-decodes by turning each '%' followed by two hex digits
 * into one byte.
 */
#include "percent_encode.h"

namespace url::detail {
void percent_encode_append(std::string& out, std::string_view input, EncodeSet set) {
  const auto& in_set = encode_table::kInSet[static_cast<std::size_t>(set)];
  std::size_t plain = 0;  // start of the bytes not yet appended
  for (std::size_t i = 0; i < input.size(); ++i) {
    auto byte = static_cast<unsigned char>(input[i]);
    if (in_set[byte]) {
      out.append(input.data() + plain, i - plain);
      append_percent_escape(out, byte);
      plain = i + 1;
    }
  }
  // Appends the tail after the last escaped byte; when no byte needs escaping, the whole input
  // goes out in this one append.
  out.append(input.data() + plain, input.size() - plain);
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    auto c = static_cast<unsigned char>(input[i]);
    // The check i + 2 < size makes sure both digits exist, so a "%4" at the end is copied as it
    // is.
    if (c == '%' && i + 2 < input.size() &&
        is_ascii_hex_digit(static_cast<unsigned char>(input[i + 1])) &&
        is_ascii_hex_digit(static_cast<unsigned char>(input[i + 2]))) {
      // Example: "%2f" gives 2 * 16 + 15 = 47; i then skips past the two digits.
      out += static_cast<char>(hex_value(static_cast<unsigned char>(input[i + 1])) * 16 +
                               hex_value(static_cast<unsigned char>(input[i + 2])));
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace url::detail

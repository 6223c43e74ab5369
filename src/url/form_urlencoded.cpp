/*
 * Parses and serializes application/x-www-form-urlencoded lists: parsing splits on '&', then on
 * each sequence's first '=', and decodes both sides; serializing encodes both sides and joins them
 * with '=' and '&'.
 */
#include "url/form_urlencoded.h"

#include "base/utf8.h"
#include "percent_encode.h"

namespace url {
namespace {

std::string decode_part(std::string_view part) {
  // '+' becomes a space before percent-decoding, so an encoded "%2B" still comes out as '+'.
  std::string spaced(part);
  for (auto& c : spaced) {
    if (c == '+') c = ' ';
  }
  return korrid::utf8_replace_invalid(detail::percent_decode(spaced));
}

void encode_part(std::string& out, std::string_view part) {
  for (char c : part) {
    if (c == ' ') {
      out += '+';
    } else {
      detail::percent_encode_append(out, static_cast<unsigned char>(c), detail::EncodeSet::FormUrlencoded);
    }
  }
}

}  // namespace

NameValueList parse_form_urlencoded(std::string_view input) {
  NameValueList output;
  std::size_t start = 0;
  // Using '<=' lets the part after the last '&' through; empty sequences, like the one in "a&&b",
  // are skipped.
  while (start <= input.size()) {
    std::size_t amp = input.find('&', start);
    if (amp == std::string_view::npos) amp = input.size();
    std::string_view sequence = input.substr(start, amp - start);
    start = amp + 1;
    if (sequence.empty()) continue;
    std::size_t eq = sequence.find('=');
    std::string_view name = sequence.substr(0, eq);
    // A sequence without '=', like "a", gives an empty value.
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : sequence.substr(eq + 1);
    output.emplace_back(decode_part(name), decode_part(value));
  }
  return output;
}

std::string serialize_form_urlencoded(const NameValueList& list) {
  std::string output;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& [name, value] = list[i];
    if (i != 0) output += '&';
    encode_part(output, name);
    output += '=';
    encode_part(output, value);
  }
  return output;
}

}  // namespace url

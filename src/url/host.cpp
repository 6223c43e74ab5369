/*
 * Turns a URL's host text into a Host holding its kind and serialized form. parse_host picks the
 * path: bracketed text goes to the IPv6 parser, an opaque host is checked for forbidden code
 * points and C0-percent-encoded, and any other host is percent-decoded, mapped to ASCII by
 * domain_to_ascii and checked for forbidden domain code points. A domain whose last label looks
 * numeric must then parse as IPv4 or the whole host fails. Every parser writes its result already
 * serialized, so equal addresses compare equal as strings.
 */
#include "host.h"

#include <array>
#include <optional>

#include "base/utf8.h"
#include "idna.h"
#include "percent_encode.h"

namespace url::detail {
namespace {

std::unexpected<ParseError> failure(const char* why) {
  return std::unexpected(ParseError{std::string(why)});
}

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Domains also forbid every C0 control, '%' and DEL on top of the host set.
bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// "IPv4 number parser". The value saturates above 2^32: every caller only
// compares it against limits no larger than that.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  // A "0x" or "0X" prefix selects hex; any other leading '0' before more text selects octal.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // A bare "0x" counts as zero; "00" reaches here as "0" in octal and is zero as well.
  if (input.empty()) return 0;
  std::uint64_t value = 0;
  // Capping at 2^33 also keeps value * 16 far below 2^64, so long digit runs cannot wrap.
  constexpr std::uint64_t kSaturated = std::uint64_t{1} << 33;
  for (char ch : input) {
    auto c = static_cast<unsigned char>(ch);
    int digit;
    // Digits at or above the radix fail, so "09" (octal) gives nullopt.
    if (radix == 16 && is_ascii_hex_digit(c)) {
      digit = hex_value(c);
    } else if (is_ascii_digit(c) && c - '0' < radix) {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    if (value > kSaturated) value = kSaturated;
  }
  return value;
}

// Splits on '.', giving the pieces to `f` in order; stops early when f
// returns false.
template <class F>
void split_on_dots(std::string_view s, F f) {
  // An empty string yields one empty piece, and "a." yields "a" then "".
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      f(s.substr(start));
      return;
    }
    if (!f(s.substr(start, dot - start))) return;
    start = dot + 1;
  }
}

// "ends in a number checker".
bool ends_in_a_number(std::string_view input) {
  // For "1.2.3.4." the trailing dot is removed before the last part is checked; "." alone is no
  // number.
  if (!input.empty() && input.back() == '.') {
    // A lone trailing empty part is dropped, unless it is the only part.
    if (input.size() == 1) return false;
    input.remove_suffix(1);
  }
  std::size_t dot = input.rfind('.');
  std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  // An all-digit last part counts at once, whatever its size; otherwise it counts only if it
  // parses as a number, such as "0x1f". An empty last part, as in "a..", parses to nothing and
  // gives false.
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_ascii_digit(static_cast<unsigned char>(c));
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
  return out;
}

// "IPv4 parser".
std::expected<Host, ParseError> parse_ipv4(std::string_view input) {
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  // A trailing empty part (one final '.') is ignored.
  if (input.size() > 1 && input.back() == '.') input.remove_suffix(1);
  bool ok = true;
  split_on_dots(input, [&](std::string_view part) {
    // A fifth part fails the address.
    if (count == 4) {
      ok = false;
      return false;
    }
    auto n = parse_ipv4_number(part);
    if (!n) {
      ok = false;
      return false;
    }
    numbers[count++] = *n;
    return true;
  });
  if (!ok) return failure("invalid IPv4 address");
  // Every part but the last is one byte.
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return failure("IPv4 address part out of range");
  }
  std::uint64_t last = numbers[count - 1];
  // The last part fills the bytes the others left: with one part it must be below 2^32, with four
  // below 2^8. split_on_dots always yields at least one part, so count is never zero here.
  if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return failure("IPv4 address out of range");
  std::uint64_t ipv4 = last;
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return Host{HostKind::Ipv4, serialize_ipv4(static_cast<std::uint32_t>(ipv4))};
}

// "IPv6 serializer", brackets included.
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is compressed.
  int compress = -1, best_len = 1;
  // best_len starts at 1, so a lone zero piece is never compressed, and the strict '>' keeps the
  // first of equal runs.
  for (int i = 0; i < 8;) {
    if (address[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[static_cast<std::size_t>(j)] == 0) ++j;
    if (j - i > best_len) {
      best_len = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[static_cast<std::size_t>(i)] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // Only at index 0 are both colons written; elsewhere the piece before already ended in ':'.
      // Pieces [1,0,0,2,0,0,0,3] give "[1:0:0:2::3]".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::uint16_t piece = address[static_cast<std::size_t>(i)];
    bool started = false;
    // Leading zeros of a piece are dropped, but one digit is always written.
    for (int shift = 12; shift >= 0; shift -= 4) {
      int d = (piece >> shift) & 0xF;
      if (d != 0 || started || shift == 0) {
        out += kHex[d];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// "IPv6 parser".
std::expected<Host, ParseError> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  int piece_index = 0;
  int compress = -1;
  std::size_t pointer = 0;
  auto c_at = [&](std::size_t p) -> int {
    return p < input.size() ? static_cast<unsigned char>(input[p]) : -1;
  };
  // A leading "::" starts compression at piece 1 and skips both colons.
  if (c_at(pointer) == ':') {
    if (c_at(pointer + 1) != ':') return failure("IPv6 address begins with a single ':'");
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (c_at(pointer) != -1) {
    if (piece_index == 8) return failure("IPv6 address has too many pieces");
    // Reached on the second ':' of an inner "::", since the first was consumed after the preceding
    // piece.
    if (c_at(pointer) == ':') {
      if (compress != -1) return failure("IPv6 address compresses twice");
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0, length = 0;
    // At most four hex digits form one piece; a fifth is then rejected as an invalid code point.
    while (length < 4 && c_at(pointer) != -1 &&
           is_ascii_hex_digit(static_cast<unsigned char>(c_at(pointer)))) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(static_cast<unsigned char>(c_at(pointer))));
      ++pointer;
      ++length;
    }
    if (c_at(pointer) == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) return failure("IPv6 address has an empty IPv4 part");
      // The hex digits just read are reread as the first decimal number of the IPv4 part.
      pointer -= length;
      // The IPv4 part takes two pieces, so it must start at piece 6 or earlier.
      if (piece_index > 6) return failure("IPv6 address has too many pieces for IPv4");
      int numbers_seen = 0;
      while (c_at(pointer) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (c_at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return failure("IPv6 address has a bad IPv4 part");
          }
        }
        if (c_at(pointer) == -1 || !is_ascii_digit(static_cast<unsigned char>(c_at(pointer)))) {
          return failure("IPv6 address has a bad IPv4 part");
        }
        while (c_at(pointer) != -1 && is_ascii_digit(static_cast<unsigned char>(c_at(pointer)))) {
          int number = c_at(pointer) - '0';
          // A number may be "0" but may not start with 0 and continue, so "01" fails.
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return failure("IPv6 address has a leading zero in its IPv4 part");
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return failure("IPv6 address has an IPv4 part out of range");
          ++pointer;
        }
        auto& slot = address[static_cast<std::size_t>(piece_index)];
        // Each pair of numbers fills one 16-bit piece, high byte first.
        slot = static_cast<std::uint16_t>(slot * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return failure("IPv6 address has too short an IPv4 part");
      break;
    }
    if (c_at(pointer) == ':') {
      ++pointer;
      // A trailing single ':' is rejected.
      if (c_at(pointer) == -1) return failure("IPv6 address ends in ':'");
    } else if (c_at(pointer) != -1) {
      return failure("IPv6 address has an invalid code point");
    }
    address[static_cast<std::size_t>(piece_index)] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    // Moves the pieces written after the compression point to the end, leaving zeros between: for
    // "1::2" compress is 1 and piece_index 2, so address[1] swaps with address[7], giving 1, six
    // zeros, 2.
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[static_cast<std::size_t>(piece_index)],
                address[static_cast<std::size_t>(compress + swaps - 1)]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return failure("IPv6 address has too few pieces");
  }
  return Host{HostKind::Ipv6, serialize_ipv6(address)};
}

// "opaque-host parser".
std::expected<Host, ParseError> parse_opaque_host(std::string_view input) {
  for (char c : input) {
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) {
      return failure("forbidden host code point");
    }
  }
  // Empty input is the Empty kind rather than an opaque host.
  Host host{input.empty() ? HostKind::Empty : HostKind::Opaque, {}};
  // Only C0 controls and bytes above 0x7E are percent-encoded; the other characters stay as given.
  percent_encode_append(host.serialized, input, EncodeSet::C0Control);
  return host;
}

// Compares "xn" case-insensitively by setting the ASCII lower-case bit.
bool starts_with_xn_dash_dash(std::string_view label) {
  return label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

}  // namespace

std::expected<std::string, ParseError> domain_to_ascii(std::string_view domain) {
  // The standard allows this shortcut when beStrict is false: an ASCII
  // domain without a "xn--" label maps to its ASCII lower case under UTS #46.
  bool ascii = true;
  for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    bool has_ace_label = false;
    // Scanning stops at the first label that starts with "xn--", and any such label sends the
    // domain through full UTS #46 processing.
    split_on_dots(domain, [&](std::string_view label) {
      has_ace_label = starts_with_xn_dash_dash(label);
      return !has_ace_label;
    });
    if (!has_ace_label) {
      std::string lower(domain);
      for (auto& c : lower) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
      // Never empty here: the host parser never passes an empty domain.
      return lower;
    }
  }
  // Ill-formed UTF-8 decodes to U+FFFD, which UTS #46 disallows.
  if (!ascii && !korrid::is_valid_utf8(domain)) return failure("domain is not valid UTF-8");
  // Non-ASCII domains and those with "xn--" labels take the full mapping and validation.
  auto result = idna::uts46_to_ascii(domain);
  if (!result) return failure("domain to ASCII failed");
  // An empty mapped domain is rejected rather than made a host.
  if (result->empty()) return failure("domain to ASCII gave the empty string");
  return std::move(*result);
}

std::expected<Host, ParseError> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    // A lone "[" also fails here, since its last character is not ']'.
    if (input.back() != ']' || input.size() < 2) return failure("unclosed IPv6 address");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (is_opaque) return parse_opaque_host(input);
  // The host state never hands over an empty special host.
  std::string decoded;
  std::string_view domain = input;
  // Decoding happens only when '%' is present; decoded owns the bytes that domain then views.
  if (domain.find('%') != std::string_view::npos) {
    decoded = percent_decode(input);
    domain = decoded;
  }
  auto ascii_domain = domain_to_ascii(domain);
  if (!ascii_domain) return std::unexpected(ascii_domain.error());
  // Checked on the mapped result, so forbidden characters that arrived percent-encoded are caught
  // too.
  for (char c : *ascii_domain) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
      return failure("forbidden domain code point");
    }
  }
  // A numeric last label commits to IPv4: "example.123" fails because "example" is not a number.
  if (ends_in_a_number(*ascii_domain)) return parse_ipv4(*ascii_domain);
  return Host{HostKind::Domain, std::move(*ascii_domain)};
}

}  // namespace url::detail

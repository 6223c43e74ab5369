// Hosts (URL Standard, "Hosts (domains and IP addresses)").
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "url/url.h"

namespace url::detail {

// A parsed host already in its serialised form ("host serializer"): an IPv4
// address in dotted decimal, an IPv6 address in brackets, a domain or an
// opaque host as text.
struct Host {
  HostKind kind;
  std::string serialized;
};

// "host parser". `is_opaque` is true for non-special URLs.
std::expected<Host, ParseError> parse_host(std::string_view input, bool is_opaque);

// "domain to ASCII" with beStrict false.
std::expected<std::string, ParseError> domain_to_ascii(std::string_view domain);

}  // namespace url::detail

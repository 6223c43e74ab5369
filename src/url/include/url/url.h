// A WHATWG URL Standard parser and serialiser (https://url.spec.whatwg.org/).
//
// Depends on the C++ standard library, the UTF-8 rules of base/utf8.h and,
// for "domain to ASCII", ICU's UTS #46 behind the seam in idna.h. Usable
// without the rest of the project.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace url {

struct ParseError {
  std::string message;
};

enum class HostKind { Domain, Ipv4, Ipv6, Opaque, Empty };

// A parsed URL record. Only `parse` and the setters make one, so every
// value is valid.
class Url {
 public:
  // The serialisation ("href").
  const std::string& href() const { return href_; }
  // Without the trailing ':'.
  std::string_view scheme() const;
  std::string_view username() const;
  std::string_view password() const;
  // A URL's host may be null (no host) or empty (file:///x): has_host tells.
  bool has_host() const { return host_kind_.has_value(); }
  std::optional<HostKind> host_kind() const { return host_kind_; }
  // The serialised host: IPv6 in brackets, IPv4 dotted decimal, domain in
  // ASCII lower case. Empty when there is no host.
  std::string_view host() const;
  // Absent when the URL has none or it equals the scheme's default port.
  std::optional<std::uint16_t> port() const { return port_; }
  // The port, else the scheme's default port; none when neither exists.
  std::optional<std::uint16_t> port_or_default() const;
  // The serialised path: "/a/b" for segments, the opaque text otherwise.
  std::string_view pathname() const;
  bool has_opaque_path() const { return opaque_path_; }
  // Without the leading '?' / '#'; absent when the URL has none.
  std::optional<std::string_view> query() const;
  std::optional<std::string_view> fragment() const;
  bool is_special() const;
  // The serialised origin: "scheme://host[:port]" for tuple origins,
  // "null" for opaque ones (blob: URLs take their inner URL's origin).
  std::string origin() const;

  // The URL API's forms of the same components (URL Standard, "API"), as
  // views into href(): "https:", "host:8080", "8080", "?q" and "#f" (the
  // last two empty when the component is absent or empty).
  std::string_view protocol() const;
  std::string_view host_and_port() const;
  std::string_view port_text() const;
  std::string_view search() const;
  std::string_view hash() const;

  // The URL API's setters (URL Standard, "API"), each named after the
  // accessor whose form it takes: set_host takes a host alone (as the API's
  // hostname setter does), set_host_and_port "host:port" (the API's host
  // setter). A value the setter refuses leaves the URL unchanged, apart from
  // what the standard keeps from a partly accepted value (a host before a bad
  // port). Only set_href can fail, as the API's href setter throws.
  std::expected<void, ParseError> set_href(std::string_view value);
  void set_protocol(std::string_view value);
  void set_username(std::string_view value);
  void set_password(std::string_view value);
  void set_host(std::string_view value);
  void set_host_and_port(std::string_view value);
  void set_port(std::string_view value);
  void set_pathname(std::string_view value);
  void set_search(std::string_view value);
  void set_hash(std::string_view value);

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend class Parser;
  std::string href_;
  // Offsets into href_ of each component, so accessors are views. A port
  // that is absent has port_begin_ == port_end_ == host_end_.
  std::uint32_t scheme_end_ = 0;  // index of ':'
  std::uint32_t username_begin_ = 0, username_end_ = 0;
  std::uint32_t password_begin_ = 0, password_end_ = 0;
  std::uint32_t host_begin_ = 0, host_end_ = 0;
  std::uint32_t port_begin_ = 0, port_end_ = 0;
  std::uint32_t path_begin_ = 0, path_end_ = 0;
  std::optional<std::uint32_t> query_begin_;     // index after '?'
  std::optional<std::uint32_t> fragment_begin_;  // index after '#'
  std::optional<HostKind> host_kind_;
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
};

// The basic URL parser, without state override. Leading and trailing C0
// control or space and inner tab/newline are removed as the standard says;
// bytes that are not UTF-8 are first decoded with replacement (U+FFFD), as
// they would be on their way into the URL API. Validation errors are ignored:
// only what the standard calls failure fails.
std::expected<Url, ParseError> parse(std::string_view input, const Url* base = nullptr);

// The default port of a special scheme ("http" -> 80, ...); none otherwise.
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace url

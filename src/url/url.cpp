/*
 * Reads a Url's parts as views into its serialised href_, using offsets stored when it was
 * serialised, and derives protocol, search, hash and origin from them. The query ends one byte
 * before the fragment's offset, where the '#' sits. Search and hash take in the '?' or '#' just
 * before their stored start, but are empty when their part is absent or empty. Every view returned
 * is valid only while href_ stays unchanged.
 */
#include "url/url.h"

namespace url {

std::string_view Url::scheme() const { return std::string_view(href_).substr(0, scheme_end_); }

std::string_view Url::username() const {
  return std::string_view(href_).substr(username_begin_, username_end_ - username_begin_);
}

std::string_view Url::password() const {
  return std::string_view(href_).substr(password_begin_, password_end_ - password_begin_);
}

std::string_view Url::host() const {
  return std::string_view(href_).substr(host_begin_, host_end_ - host_begin_);
}

std::string_view Url::pathname() const {
  return std::string_view(href_).substr(path_begin_, path_end_ - path_begin_);
}

std::optional<std::string_view> Url::query() const {
  if (!query_begin_) return std::nullopt;
  // fragment_begin_ points past the '#', so minus one ends the query at the '#'.
  std::size_t end = fragment_begin_ ? *fragment_begin_ - 1 : href_.size();
  return std::string_view(href_).substr(*query_begin_, end - *query_begin_);
}

std::optional<std::string_view> Url::fragment() const {
  if (!fragment_begin_) return std::nullopt;
  return std::string_view(href_).substr(*fragment_begin_);
}

// An explicit port wins; otherwise the scheme's default applies, and a scheme without a default
// gives none.
std::optional<std::uint16_t> Url::port_or_default() const {
  return port_ ? port_ : default_port(scheme());
}

// Special means file or any scheme with a default port, which is the six schemes that
// is_special_scheme also lists.
bool Url::is_special() const { return default_port(scheme()).has_value() || scheme() == "file"; }

// scheme_end_ + 1 takes in the ':' that follows the scheme.
std::string_view Url::protocol() const { return std::string_view(href_).substr(0, scheme_end_ + 1); }

std::string_view Url::host_and_port() const {
  return std::string_view(href_).substr(host_begin_, port_end_ - host_begin_);
}

std::string_view Url::port_text() const {
  return std::string_view(href_).substr(port_begin_, port_end_ - port_begin_);
}

std::string_view Url::search() const {
  auto q = query();
  if (!q || q->empty()) return {};
  // Starts one byte earlier to take in the '?': a query "a=1" gives "?a=1".
  return std::string_view(href_).substr(*query_begin_ - 1, q->size() + 1);
}

std::string_view Url::hash() const {
  auto f = fragment();
  if (!f || f->empty()) return {};
  return std::string_view(href_).substr(*fragment_begin_ - 1);
}

// URL Standard, "Origin" (of a URL).
std::string Url::origin() const {
  std::string_view s = scheme();
  if (s == "blob") {
    // A blob URL entry is never known here, so the origin is the one of the
    // URL that the path spells, when that URL is an http(s) or file URL.
    auto inner = parse(pathname());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https" || inner->scheme() == "file")) {
      return inner->origin();
    }
    return "null";
  }
  // "file" origins are left to the implementation: opaque, as browsers do.
  if (s != "ftp" && s != "http" && s != "https" && s != "ws" && s != "wss") return "null";
  return std::string(href_, 0, scheme_end_) + "://" + std::string(host_and_port());
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

}  // namespace url

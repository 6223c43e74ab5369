// The basic URL parser's private parts, shared by parser.cpp (the parser
// and serializer) and setters.cpp (the URL API's setters).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.h"
#include "host.h"
#include "percent_encode.h"

namespace url {
namespace detail {

inline bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// path[0] of a list path in its serialised form.
inline std::string_view first_segment(std::string_view path) {
  if (path.empty()) return {};
  std::size_t next = path.find('/', 1);
  return path.substr(1, next == std::string_view::npos ? std::string_view::npos : next - 1);
}

// "Windows drive letter": an ASCII alpha followed by ':' or '|'.
inline bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}

inline bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// A set of bytes, looked up in one step.
class ByteSet {
 public:
  constexpr explicit ByteSet(std::string_view bytes) {
    for (char c : bytes) in_[static_cast<unsigned char>(c)] = true;
  }
  constexpr bool contains(char c) const { return in_[static_cast<unsigned char>(c)]; }

 private:
  std::array<bool, 256> in_{};
};

}  // namespace detail

// A URL record while it is being parsed. A list path is kept in its
// serialised form ("/a/b"): segments never hold '/', so appending is
// `'/' + segment` and shortening is cutting at the last '/'.
struct Record {
  std::string scheme;
  bool special = false;
  std::string username;
  std::string password;
  std::optional<detail::Host> host;
  std::optional<std::uint16_t> port;
  std::string path;
  bool opaque_path = false;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  void set_scheme(std::string_view s) {
    scheme = s;
    special = detail::is_special_scheme(scheme);
  }
  // path's size is 1; looks no further than the second segment, so that
  // shortening stays linear in the length of the input.
  bool has_one_segment() const { return !path.empty() && path.find('/', 1) == std::string::npos; }
  std::string_view first_segment() const { return url::detail::first_segment(path); }
  void append_segment(std::string_view segment) {
    path += '/';
    path += segment;
  }
  // "shorten a URL's path".
  void shorten_path() {
    if (scheme == "file" && has_one_segment() && detail::is_normalized_windows_drive_letter(first_segment())) {
      return;
    }
    if (!path.empty()) path.erase(path.rfind('/'));
  }
  bool includes_credentials() const { return !username.empty() || !password.empty(); }
};

// The basic URL parser. Url grants it access to build and read URLs.
class Parser {
 public:
  enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    // The host state's other name; the hostname setter's state override.
    Hostname,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
  };

  // The basic URL parser on input, with an optional base.
  static std::expected<Url, ParseError> parse(std::string_view raw_input, const Url* base);
  // The basic URL parser with `url` given and a state override, as the URL
  // API's setters run it. As in the standard, `url` is changed in place: a
  // failure found late keeps what was set before it (a host set before a
  // bad port stays). Returns false on failure.
  static bool parse_with_override(std::string_view input, Record& url, State state_override);

  // The URL serializer; also records where each component lands in href.
  static Url serialize(const Record& record);
  // The record that `u` serialises.
  static Record to_record(const Url& u);

 private:
  Parser(std::string_view input, const Url* base) : input_(input), base_(base) {}

  bool run();
  // One function per state; false means failure, with error_ set. Where
  // the standard says "return" under a state override, done_ is set.
  bool scheme_start_state(int c);
  bool scheme_state(int c);
  bool no_scheme_state(int c);
  bool special_relative_or_authority_state(int c);
  bool path_or_authority_state(int c);
  bool relative_state(int c);
  bool relative_slash_state(int c);
  bool special_authority_slashes_state(int c);
  bool special_authority_ignore_slashes_state(int c);
  bool authority_state(int c);
  bool host_state(int c);
  bool port_state(int c);
  bool file_state(int c);
  bool file_slash_state(int c);
  bool file_host_state(int c);
  bool path_start_state(int c);
  bool path_state(int c);
  bool opaque_path_state(int c);
  bool query_state(int c);
  bool fragment_state(int c);

  bool fail(const char* message) {
    error_ = message;
    return false;
  }
  // The standard's "set state to `next` and decrease pointer by 1": the
  // current code point is read again in that state.
  void reconsume_in(State next) {
    state_ = next;
    --pointer_;
  }
  // The host state's "let host be the result of host parsing buffer; if host
  // is failure, return failure; set url's host to host, buffer to the empty
  // string".
  bool host_from_buffer() {
    auto host = detail::parse_host(buffer_, !url_.special);
    if (!host) {
      error_ = std::move(host.error().message);
      return false;
    }
    url_.host = std::move(*host);
    buffer_.clear();
    return true;
  }
  // The standard's "if c is U+003F (?), set url's query to the empty string
  // and state to query state; if c is U+0023 (#), set url's fragment to the
  // empty string and state to fragment state": whether `c` was either.
  bool begin_query_or_fragment(int c) {
    if (c == '?') {
      url_.query.emplace();
      state_ = State::Query;
    } else if (c == '#') {
      url_.fragment.emplace();
      state_ = State::Fragment;
    } else {
      return false;
    }
    return true;
  }
  // The text after the current code point ("remaining").
  std::string_view remaining() const {
    auto next = static_cast<std::size_t>(pointer_ + 1);
    return next < input_.size() ? input_.substr(next) : std::string_view{};
  }
  // The text from the current code point on.
  std::string_view from_pointer() const {
    auto here = static_cast<std::size_t>(pointer_);
    return here < input_.size() ? input_.substr(here) : std::string_view{};
  }
  // Takes the current code point and those after it up to (not including)
  // the next byte of `stops`, or to the end, as one run: the states that
  // only collect or encode code points one by one handle such a run in one
  // step. The pointer is left on the run's last code point.
  std::string_view take_run(const detail::ByteSet& stops) {
    auto here = static_cast<std::size_t>(pointer_);
    std::size_t end = here + 1;
    while (end < input_.size() && !stops.contains(input_[end])) ++end;
    pointer_ = static_cast<std::ptrdiff_t>(end) - 1;
    return input_.substr(here, end - here);
  }
  void copy_base_authority() {
    url_.username = base_->username();
    url_.password = base_->password();
    url_.host = base_host();
    url_.port = base_->port();
  }
  std::optional<detail::Host> base_host() const {
    if (!base_->has_host()) return std::nullopt;
    return detail::Host{*base_->host_kind(), std::string(base_->host())};
  }
  std::optional<std::string> base_query() const {
    auto q = base_->query();
    return q ? std::optional<std::string>(std::string(*q)) : std::nullopt;
  }
  // The standard's "return" under a state override: parsing stops, and
  // what was set so far stands.
  bool finish() {
    done_ = true;
    return true;
  }
  bool base_scheme_is(std::string_view s) const { return base_ != nullptr && base_->scheme() == s; }

  std::string_view input_;
  const Url* base_;
  Record url_;
  State state_ = State::SchemeStart;
  std::optional<State> state_override_;
  bool done_ = false;
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  std::ptrdiff_t pointer_ = 0;
  std::string error_;
};

}  // namespace url

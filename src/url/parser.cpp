// The basic URL parser (URL Standard, "URL parsing") and the URL serializer
// (URL Standard, "URL serializing"), without state override.
#include <climits>
#include <cstddef>
#include <limits>

#include "url/host.h"
#include "url/percent_encode.h"
#include "url/url.h"

namespace url {
namespace {

using detail::ascii_lower;
using detail::EncodeSet;
using detail::is_ascii_alpha;
using detail::is_ascii_alphanumeric;
using detail::is_ascii_digit;
using detail::percent_encode_append;

constexpr int kEof = -1;

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

bool equals_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(static_cast<unsigned char>(a[i])) != ascii_lower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

bool is_single_dot_segment(std::string_view s) { return s == "." || equals_ascii_ci(s, "%2e"); }

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ascii_ci(s, ".%2e") || equals_ascii_ci(s, "%2e.") ||
         equals_ascii_ci(s, "%2e%2e");
}

// "Windows drive letter": an ASCII alpha followed by ':' or '|'.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// "starts with a Windows drive letter".
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char third = s[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

// path[0] of a list path in its serialised form.
std::string_view first_segment(std::string_view path) {
  if (path.empty()) return {};
  std::size_t next = path.find('/', 1);
  return path.substr(1, next == std::string_view::npos ? std::string_view::npos : next - 1);
}

// The leading and trailing C0 control or space, and every ASCII tab or
// newline, are removed before parsing; input that is not UTF-8 is first
// decoded with replacement, as the URL API receives its scalar values.
std::string_view preprocess(std::string_view input, std::string& storage) {
  std::size_t begin = 0, end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  input = input.substr(begin, end - begin);
  bool needs_copy = false;
  bool ascii = true;
  for (char ch : input) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x80) [[unlikely]] {
      needs_copy = needs_copy || c == '\t' || c == '\n' || c == '\r';
      ascii = ascii && c < 0x80;
    }
  }
  bool valid = ascii || detail::is_valid_utf8(input);
  if (!needs_copy && valid) return input;
  storage.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') storage += c;
  }
  if (!valid) storage = detail::utf8_replace_invalid(storage);
  return storage;
}

}  // namespace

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
    special = is_special_scheme(scheme);
  }
  // path's size is 1; looks no further than the second segment, so that
  // shortening stays linear in the length of the input.
  bool has_one_segment() const { return !path.empty() && path.find('/', 1) == std::string::npos; }
  std::string_view first_segment() const { return url::first_segment(path); }
  void append_segment(std::string_view segment) {
    path += '/';
    path += segment;
  }
  // "shorten a URL's path".
  void shorten_path() {
    if (scheme == "file" && has_one_segment() && is_normalized_windows_drive_letter(first_segment())) {
      return;
    }
    if (!path.empty()) path.erase(path.rfind('/'));
  }
  bool includes_credentials() const { return !username.empty() || !password.empty(); }
};

class Parser {
 public:
  static std::expected<Url, ParseError> parse(std::string_view raw_input, const Url* base);

 private:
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

  Parser(std::string_view input, const Url* base) : input_(input), base_(base) {}

  std::expected<Url, ParseError> run();
  // One function per state; false means failure, with error_ set.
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

  static Url serialize(const Record& record);

  bool fail(const char* message) {
    error_ = message;
    return false;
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
  // the next of `stops`, or to the end, as one run: the states that only
  // collect or encode code points one by one handle such a run in one step.
  // The pointer is left on the run's last code point.
  std::string_view take_run(std::string_view stops) {
    auto here = static_cast<std::size_t>(pointer_);
    std::size_t end = here + 1;
    // A plain loop: find_first_of calls memchr once per byte of the input.
    auto is_stop = [stops](char ch) {
      for (char stop : stops) {
        if (ch == stop) return true;
      }
      return false;
    };
    while (end < input_.size() && !is_stop(input_[end])) ++end;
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
  bool url_is_special() const { return url_.special; }
  bool base_scheme_is(std::string_view s) const { return base_ != nullptr && base_->scheme() == s; }

  std::string_view input_;
  const Url* base_;
  Record url_;
  State state_ = State::SchemeStart;
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  std::ptrdiff_t pointer_ = 0;
  std::string error_;
};

std::expected<Url, ParseError> Parser::parse(std::string_view raw_input, const Url* base) {
  std::string storage;
  Parser parser(preprocess(raw_input, storage), base);
  return parser.run();
}

std::expected<Url, ParseError> Parser::run() {
  const auto size = static_cast<std::ptrdiff_t>(input_.size());
  // Offsets into the href are 32-bit; percent-encoding can triple a byte.
  if (input_.size() > std::numeric_limits<std::uint32_t>::max() / 4) {
    return std::unexpected(ParseError{"input too long"});
  }
  for (;;) {
    int c = pointer_ < size ? static_cast<unsigned char>(input_[static_cast<std::size_t>(pointer_)]) : kEof;
    bool ok = true;
    switch (state_) {
      case State::SchemeStart: ok = scheme_start_state(c); break;
      case State::Scheme: ok = scheme_state(c); break;
      case State::NoScheme: ok = no_scheme_state(c); break;
      case State::SpecialRelativeOrAuthority: ok = special_relative_or_authority_state(c); break;
      case State::PathOrAuthority: ok = path_or_authority_state(c); break;
      case State::Relative: ok = relative_state(c); break;
      case State::RelativeSlash: ok = relative_slash_state(c); break;
      case State::SpecialAuthoritySlashes: ok = special_authority_slashes_state(c); break;
      case State::SpecialAuthorityIgnoreSlashes: ok = special_authority_ignore_slashes_state(c); break;
      case State::Authority: ok = authority_state(c); break;
      case State::Host: ok = host_state(c); break;
      case State::Port: ok = port_state(c); break;
      case State::File: ok = file_state(c); break;
      case State::FileSlash: ok = file_slash_state(c); break;
      case State::FileHost: ok = file_host_state(c); break;
      case State::PathStart: ok = path_start_state(c); break;
      case State::Path: ok = path_state(c); break;
      case State::OpaquePath: ok = opaque_path_state(c); break;
      case State::Query: ok = query_state(c); break;
      case State::Fragment: ok = fragment_state(c); break;
    }
    if (!ok) return std::unexpected(ParseError{std::move(error_)});
    if (pointer_ >= size) break;
    ++pointer_;
  }
  return serialize(url_);
}

bool Parser::scheme_start_state(int c) {
  if (c != kEof && is_ascii_alpha(static_cast<unsigned char>(c))) {
    buffer_ += static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
    state_ = State::Scheme;
  } else {
    state_ = State::NoScheme;
    --pointer_;
  }
  return true;
}

bool Parser::scheme_state(int c) {
  if (c != kEof && (is_ascii_alphanumeric(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) {
    buffer_ += static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
    return true;
  }
  if (c == ':') {
    url_.set_scheme(buffer_);
    buffer_.clear();
    if (url_.scheme == "file") {
      state_ = State::File;
    } else if (url_.special && base_ != nullptr && base_->scheme() == url_.scheme) {
      // A base with a special scheme never has an opaque path.
      state_ = State::SpecialRelativeOrAuthority;
    } else if (url_.special) {
      state_ = State::SpecialAuthoritySlashes;
    } else if (remaining().starts_with('/')) {
      state_ = State::PathOrAuthority;
      ++pointer_;
    } else {
      url_.opaque_path = true;
      state_ = State::OpaquePath;
    }
    return true;
  }
  // Not a scheme after all: start over from the first code point.
  buffer_.clear();
  state_ = State::NoScheme;
  pointer_ = -1;
  return true;
}

bool Parser::no_scheme_state(int c) {
  if (base_ == nullptr || (base_->has_opaque_path() && c != '#')) {
    return fail("relative URL without a base, or against a base with an opaque path");
  }
  if (base_->has_opaque_path() && c == '#') {
    url_.set_scheme(base_->scheme());
    url_.path = base_->pathname();
    url_.opaque_path = true;
    url_.query = base_query();
    url_.fragment.emplace();
    state_ = State::Fragment;
  } else if (base_->scheme() != "file") {
    state_ = State::Relative;
    --pointer_;
  } else {
    state_ = State::File;
    --pointer_;
  }
  return true;
}

bool Parser::special_relative_or_authority_state(int c) {
  if (c == '/' && remaining().starts_with('/')) {
    state_ = State::SpecialAuthorityIgnoreSlashes;
    ++pointer_;
  } else {
    state_ = State::Relative;
    --pointer_;
  }
  return true;
}

bool Parser::path_or_authority_state(int c) {
  if (c == '/') {
    state_ = State::Authority;
  } else {
    state_ = State::Path;
    --pointer_;
  }
  return true;
}

bool Parser::relative_state(int c) {
  url_.set_scheme(base_->scheme());
  if (c == '/' || (url_.special && c == '\\')) {
    state_ = State::RelativeSlash;
    return true;
  }
  copy_base_authority();
  url_.path = base_->pathname();
  url_.query = base_query();
  if (c == '?') {
    url_.query.emplace();
    state_ = State::Query;
  } else if (c == '#') {
    url_.fragment.emplace();
    state_ = State::Fragment;
  } else if (c != kEof) {
    url_.query.reset();
    url_.shorten_path();
    state_ = State::Path;
    --pointer_;
  }
  return true;
}

bool Parser::relative_slash_state(int c) {
  if (url_.special && (c == '/' || c == '\\')) {
    state_ = State::SpecialAuthorityIgnoreSlashes;
  } else if (c == '/') {
    state_ = State::Authority;
  } else {
    copy_base_authority();
    state_ = State::Path;
    --pointer_;
  }
  return true;
}

bool Parser::special_authority_slashes_state(int c) {
  if (c == '/' && remaining().starts_with('/')) {
    ++pointer_;
  } else {
    --pointer_;
  }
  state_ = State::SpecialAuthorityIgnoreSlashes;
  return true;
}

bool Parser::special_authority_ignore_slashes_state(int c) {
  if (c != '/' && c != '\\') {
    state_ = State::Authority;
    --pointer_;
  }
  return true;
}

bool Parser::authority_state(int c) {
  if (c == '@') {
    // A second '@' belongs to the credentials: the last one ends them.
    if (at_sign_seen_) buffer_.insert(0, "%40");
    at_sign_seen_ = true;
    for (char b : buffer_) {
      if (b == ':' && !password_token_seen_) {
        password_token_seen_ = true;
        continue;
      }
      percent_encode_append(password_token_seen_ ? url_.password : url_.username,
                            static_cast<unsigned char>(b), EncodeSet::Userinfo);
    }
    buffer_.clear();
  } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url_.special && c == '\\')) {
    if (at_sign_seen_ && buffer_.empty()) return fail("credentials without a host");
    // Back to the start of the host: it is parsed again by the host state.
    pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
    buffer_.clear();
    state_ = State::Host;
  } else {
    buffer_ += take_run(url_.special ? "@/?#\\" : "@/?#");
  }
  return true;
}

bool Parser::host_state(int c) {
  if (c == ':' && !inside_brackets_) {
    if (buffer_.empty()) return fail("missing host");
    auto host = detail::parse_host(buffer_, !url_.special);
    if (!host) {
      error_ = std::move(host.error().message);
      return false;
    }
    url_.host = std::move(*host);
    buffer_.clear();
    state_ = State::Port;
  } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url_.special && c == '\\')) {
    --pointer_;
    if (url_.special && buffer_.empty()) return fail("missing host");
    auto host = detail::parse_host(buffer_, !url_.special);
    if (!host) {
      error_ = std::move(host.error().message);
      return false;
    }
    url_.host = std::move(*host);
    buffer_.clear();
    state_ = State::PathStart;
  } else if (c == '[' || c == ']') {
    inside_brackets_ = c == '[';
    buffer_ += static_cast<char>(c);
  } else {
    buffer_ += take_run(url_.special ? "[]:/?#\\" : "[]:/?#");
  }
  return true;
}

bool Parser::port_state(int c) {
  if (c != kEof && is_ascii_digit(static_cast<unsigned char>(c))) {
    buffer_ += static_cast<char>(c);
    return true;
  }
  if (c == kEof || c == '/' || c == '?' || c == '#' || (url_.special && c == '\\')) {
    if (!buffer_.empty()) {
      std::uint32_t port = 0;
      for (char d : buffer_) {
        port = port * 10 + static_cast<std::uint32_t>(d - '0');
        if (port > 65535) return fail("port out of range");
      }
      auto dflt = default_port(url_.scheme);
      if (dflt && *dflt == port) {
        url_.port.reset();
      } else {
        url_.port = static_cast<std::uint16_t>(port);
      }
      buffer_.clear();
    }
    state_ = State::PathStart;
    --pointer_;
    return true;
  }
  return fail("invalid port");
}

bool Parser::file_state(int c) {
  url_.set_scheme("file");
  url_.host = detail::Host{HostKind::Empty, {}};
  if (c == '/' || c == '\\') {
    state_ = State::FileSlash;
  } else if (base_scheme_is("file")) {
    url_.host = base_host();
    url_.path = base_->pathname();
    url_.query = base_query();
    if (c == '?') {
      url_.query.emplace();
      state_ = State::Query;
    } else if (c == '#') {
      url_.fragment.emplace();
      state_ = State::Fragment;
    } else if (c != kEof) {
      url_.query.reset();
      // A drive letter starts a new path instead of replacing the base's
      // last segment (a platform-independent Windows drive letter quirk).
      if (!starts_with_windows_drive_letter(from_pointer())) {
        url_.shorten_path();
      } else {
        url_.path.clear();
      }
      state_ = State::Path;
      --pointer_;
    }
  } else {
    state_ = State::Path;
    --pointer_;
  }
  return true;
}

bool Parser::file_slash_state(int c) {
  if (c == '/' || c == '\\') {
    state_ = State::FileHost;
    return true;
  }
  if (base_scheme_is("file")) {
    url_.host = base_host();
    if (!starts_with_windows_drive_letter(from_pointer())) {
      std::string_view base_path = base_->pathname();
      if (is_normalized_windows_drive_letter(first_segment(base_path))) {
        url_.append_segment(first_segment(base_path));
      }
    }
  }
  state_ = State::Path;
  --pointer_;
  return true;
}

bool Parser::file_host_state(int c) {
  if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
    --pointer_;
    if (is_windows_drive_letter(buffer_)) {
      // "file://C:/" names a drive, not a host. The buffer is kept: the
      // path state takes it as the first segment.
      state_ = State::Path;
    } else if (buffer_.empty()) {
      url_.host = detail::Host{HostKind::Empty, {}};
      state_ = State::PathStart;
    } else {
      auto host = detail::parse_host(buffer_, !url_.special);
      if (!host) {
        error_ = std::move(host.error().message);
        return false;
      }
      if (host->serialized == "localhost") host = detail::Host{HostKind::Empty, {}};
      url_.host = std::move(*host);
      buffer_.clear();
      state_ = State::PathStart;
    }
  } else {
    buffer_ += static_cast<char>(c);
  }
  return true;
}

bool Parser::path_start_state(int c) {
  if (url_.special) {
    state_ = State::Path;
    if (c != '/' && c != '\\') --pointer_;
  } else if (c == '?') {
    url_.query.emplace();
    state_ = State::Query;
  } else if (c == '#') {
    url_.fragment.emplace();
    state_ = State::Fragment;
  } else if (c != kEof) {
    state_ = State::Path;
    if (c != '/') --pointer_;
  }
  return true;
}

bool Parser::path_state(int c) {
  bool slash = c == '/' || (url_.special && c == '\\');
  if (c == kEof || slash || c == '?' || c == '#') {
    if (is_double_dot_segment(buffer_)) {
      url_.shorten_path();
      // "/a/.." keeps an empty last segment: the result is "/", not "".
      if (!slash) url_.append_segment("");
    } else if (is_single_dot_segment(buffer_) && !slash) {
      url_.append_segment("");
    } else if (!is_single_dot_segment(buffer_)) {
      if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) {
        buffer_[1] = ':';
      }
      url_.append_segment(buffer_);
    }
    buffer_.clear();
    if (c == '?') {
      url_.query.emplace();
      state_ = State::Query;
    }
    if (c == '#') {
      url_.fragment.emplace();
      state_ = State::Fragment;
    }
  } else {
    percent_encode_append(buffer_, take_run(url_.special ? "/\\?#" : "/?#"), EncodeSet::Path);
  }
  return true;
}

bool Parser::opaque_path_state(int c) {
  if (c == '?' || c == '#' || c == kEof) {
    // Trailing spaces never end an opaque path, so that serialising and
    // parsing again gives the same URL whatever follows it (whatwg/url#844,
    // in the form the vendored web-platform-tests check: dropped).
    while (!url_.path.empty() && url_.path.back() == ' ') url_.path.pop_back();
  }
  if (c == '?') {
    url_.query.emplace();
    state_ = State::Query;
  } else if (c == '#') {
    url_.fragment.emplace();
    state_ = State::Fragment;
  } else if (c != kEof) {
    percent_encode_append(url_.path, take_run("?#"), EncodeSet::C0Control);
  }
  return true;
}

bool Parser::query_state(int c) {
  // The output encoding is always UTF-8 here, so each byte is encoded as it
  // comes instead of buffering the query first.
  if (c == '#') {
    url_.fragment.emplace();
    state_ = State::Fragment;
  } else if (c != kEof) {
    percent_encode_append(*url_.query, take_run("#"), url_.special ? EncodeSet::SpecialQuery : EncodeSet::Query);
  }
  return true;
}

bool Parser::fragment_state(int c) {
  if (c != kEof) percent_encode_append(*url_.fragment, take_run({}), EncodeSet::Fragment);
  return true;
}

// "URL serializer", recording where each component lands.
Url Parser::serialize(const Record& r) {
  Url u;
  std::string& out = u.href_;
  out.reserve(r.scheme.size() + r.username.size() + r.password.size() + r.path.size() + 16 +
              (r.host ? r.host->serialized.size() : 0) + (r.query ? r.query->size() : 0) +
              (r.fragment ? r.fragment->size() : 0));
  auto here = [&out] { return static_cast<std::uint32_t>(out.size()); };
  out += r.scheme;
  u.scheme_end_ = here();
  out += ':';
  u.username_begin_ = u.username_end_ = u.password_begin_ = u.password_end_ = here();
  u.host_begin_ = u.host_end_ = here();
  if (r.host) {
    out += "//";
    if (r.includes_credentials()) {
      u.username_begin_ = here();
      out += r.username;
      u.username_end_ = here();
      if (!r.password.empty()) {
        out += ':';
        u.password_begin_ = here();
        out += r.password;
        u.password_end_ = here();
      } else {
        u.password_begin_ = u.password_end_ = here();
      }
      out += '@';
    } else {
      u.username_begin_ = u.username_end_ = u.password_begin_ = u.password_end_ = here();
    }
    u.host_begin_ = here();
    out += r.host->serialized;
    u.host_end_ = here();
    u.host_kind_ = r.host->kind;
  }
  u.port_begin_ = u.port_end_ = u.host_end_;
  if (r.host && r.port) {
    out += ':';
    u.port_begin_ = here();
    out += std::to_string(*r.port);
    u.port_end_ = here();
    u.port_ = r.port;
  }
  // Without "/." a path starting with an empty segment would read as a host.
  if (!r.host && !r.opaque_path && r.path.starts_with("//")) out += "/.";
  u.path_begin_ = here();
  out += r.path;
  u.path_end_ = here();
  u.opaque_path_ = r.opaque_path;
  if (r.query) {
    out += '?';
    u.query_begin_ = here();
    out += *r.query;
  }
  if (r.fragment) {
    out += '#';
    u.fragment_begin_ = here();
    out += *r.fragment;
  }
  return u;
}

std::expected<Url, ParseError> parse(std::string_view input, const Url* base) {
  return Parser::parse(input, base);
}

}  // namespace url

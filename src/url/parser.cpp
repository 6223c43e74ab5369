// The basic URL parser (URL Standard, "URL parsing") and the URL serializer
// (URL Standard, "URL serializing").
#include "parser.h"

#include <limits>

#include "base/utf8.h"

namespace url {
namespace {

using detail::ascii_lower;
using detail::EncodeSet;
using detail::first_segment;
using detail::is_ascii_alpha;
using detail::is_ascii_alphanumeric;
using detail::is_ascii_digit;
using detail::is_normalized_windows_drive_letter;
using detail::is_special_scheme;
using detail::is_windows_drive_letter;
using detail::percent_encode_append;

// Passed to a state handler once pointer_ has run past the last byte. A byte cast from unsigned
// char is 0 to 255, so it can never equal this value, and handlers can test end of input apart
// from every real byte.
constexpr int kEof = -1;

// Where the runs of take_run end, for each state that takes them.
using detail::ByteSet;
// Special schemes also treat '\\' as a separator, so each pair has a special variant with the
// backslash added.
constexpr ByteSet kAuthorityStops("@/?#"), kSpecialAuthorityStops("@/?#\\");
// '[' , ']' and ':' stop a host run because host_state handles brackets and the port colon one
// byte at a time.
constexpr ByteSet kHostStops("[]:/?#"), kSpecialHostStops("[]:/?#\\");
constexpr ByteSet kPathStops("/?#"), kSpecialPathStops("/\\?#");
// Under a state override '?' and '#' belong to the path, and '#' to the
// query.
constexpr ByteSet kOverridePathStops("/"), kOverrideSpecialPathStops("/\\");
// kNoStops lets the fragment, and a query under a setter, take the rest of the input as a single
// run.
constexpr ByteSet kOpaquePathStops("?#"), kQueryStops("#"), kNoStops("");

// Lower-cases each byte by ASCII rules only and returns false at once on a length mismatch, so
// "%2E" matches "%2e" but "%2e " does not.
bool equals_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(static_cast<unsigned char>(a[i])) != ascii_lower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Only a whole segment counts: "%2E" is a single dot in either case, but ".x" is a plain segment.
bool is_single_dot_segment(std::string_view s) { return s == "." || equals_ascii_ci(s, "%2e"); }

// Every mix of literal and encoded dots shortens the path like "..", for example ".%2E" or "%2e.".
bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ascii_ci(s, ".%2e") || equals_ascii_ci(s, "%2e.") ||
         equals_ascii_ci(s, "%2e%2e");
}

// "starts with a Windows drive letter".
bool starts_with_windows_drive_letter(std::string_view s) {
  // Example: "C:" and "c|/x" pass, but "C:x" fails because a third byte must end the segment.
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char third = s[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

// The leading and trailing C0 control or space, and every ASCII tab or
// newline, are removed before parsing; input that is not UTF-8 is first
// decoded with replacement, as the URL API receives its scalar values.
std::string_view preprocess(std::string_view input, std::string& storage) {
  // Bytes 0x00 to 0x20 are C0 controls or space; both ends are trimmed before anything else is
  // checked.
  std::size_t begin = 0, end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  input = input.substr(begin, end - begin);
  // Branch-free, so that the compiler can test many bytes at a time; the
  // exact tests follow only for input that has such bytes.
  bool has_control = false, has_non_ascii = false;
  // ORs flags over every byte so the loop has no early exit.
  for (char ch : input) {
    auto c = static_cast<unsigned char>(ch);
    has_control |= c < 0x20;
    has_non_ascii |= c >= 0x80;
  }
  // Only tab, LF and CR are removed from inside. Other C0 controls stay and are percent-encoded
  // later, so has_control alone does not force a copy.
  bool needs_copy = has_control && input.find_first_of("\t\n\r") != std::string_view::npos;
  // The full UTF-8 check runs only when some byte is 0x80 or above.
  bool valid = !has_non_ascii || korrid::is_valid_utf8(input);
  // In the common case this returns a view into the caller's input with no allocation. Otherwise
  // the result views storage, which must outlive the Parser.
  if (!needs_copy && valid) return input;
  storage.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') storage += c;
  }
  // Replacement runs on the copy that has already lost its tabs and newlines.
  if (!valid) storage = korrid::utf8_replace_invalid(storage);
  return storage;
}

}  // namespace

// storage is declared before parser because the preprocessed view may point into it. The record is
// serialised once, only after the whole run succeeds.
std::expected<Url, ParseError> Parser::parse(std::string_view raw_input, const Url* base) {
  std::string storage;
  Parser parser(preprocess(raw_input, storage), base);
  if (!parser.run()) return std::unexpected(ParseError{std::move(parser.error_)});
  return serialize(parser.url_);
}

// url is assigned back whether or not run succeeds, so a setter keeps any changes the states made
// before failing, such as a host before a bad port.
bool Parser::parse_with_override(std::string_view raw_input, Record& url, State state_override) {
  // With a URL given, the leading and trailing C0 control or space stay:
  // only tab and newline go.
  std::string storage;
  for (char c : raw_input) {
    if (c != '\t' && c != '\n' && c != '\r') storage += c;
  }
  if (!korrid::is_valid_utf8(storage)) storage = korrid::utf8_replace_invalid(storage);
  Parser parser(storage, nullptr);
  parser.url_ = url;
  // state_override_ picks the first state and also turns on the setter-only branches in each
  // handler.
  parser.state_ = state_override;
  parser.state_override_ = state_override;
  bool ok = parser.run();
  url = std::move(parser.url_);
  return ok;
}

bool Parser::run() {
  // Signed because pointer_ can be set to -1 so that the loop's increment lands on byte 0.
  const auto size = static_cast<std::ptrdiff_t>(input_.size());
  // Offsets into the href are 32-bit; percent-encoding can triple a byte.
  if (input_.size() > std::numeric_limits<std::uint32_t>::max() / 4) return fail("input too long");
  for (;;) {
    // Handlers see one byte per turn but may move pointer_ further on their own through take_run
    // or explicit steps.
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
      case State::Host:
      case State::Hostname: ok = host_state(c); break;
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
    if (!ok) return false;
    // The loop stops after finish sets done_ or after a turn at kEof. A handler that steps back at
    // kEof gets another turn: host_state does this to hand kEof to path_start_state.
    if (done_ || pointer_ >= size) return true;
    ++pointer_;
  }
}

bool Parser::scheme_start_state(int c) {
  // Scheme bytes are lower-cased as they are buffered, so "HTTP:" gives "http".
  if (c != kEof && is_ascii_alpha(static_cast<unsigned char>(c))) {
    buffer_ += static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
    state_ = State::Scheme;
  } else if (!state_override_) {
    // Input with no scheme letter may still be relative, but a setter must fail instead.
    reconsume_in(State::NoScheme);
  } else {
    return fail("scheme does not start with an ASCII letter");
  }
  return true;
}

bool Parser::scheme_state(int c) {
  if (c != kEof && (is_ascii_alphanumeric(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) {
    buffer_ += static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
    return true;
  }
  if (c == ':') {
    if (state_override_) {
      // The protocol setter never moves a URL between special and
      // non-special, nor gives a file URL credentials, a port or (from an
      // empty host) a host that file URLs cannot have.
      bool becomes_special = is_special_scheme(buffer_);
      if (url_.special != becomes_special) return finish();
      if ((url_.includes_credentials() || url_.port) && buffer_ == "file") return finish();
      if (url_.scheme == "file" && url_.host && url_.host->kind == HostKind::Empty) return finish();
    }
    url_.set_scheme(buffer_);
    if (state_override_) {
      if (url_.port && default_port(url_.scheme) == url_.port) url_.port.reset();
      return finish();
    }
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
      // Anything else, such as "mailto:x", has an opaque path.
      url_.opaque_path = true;
      state_ = State::OpaquePath;
    }
    return true;
  }
  if (state_override_) return fail("invalid scheme code point");
  // Not a scheme after all: start over from the first code point.
  buffer_.clear();
  state_ = State::NoScheme;
  // The loop's increment brings pointer_ to 0, so "a b" is read again from the start as a relative
  // reference.
  pointer_ = -1;
  return true;
}

bool Parser::no_scheme_state(int c) {
  // Only a fragment-only reference such as "#x" can be resolved against a base with an opaque
  // path.
  if (base_ == nullptr || (base_->has_opaque_path() && c != '#')) {
    return fail("relative URL without a base, or against a base with an opaque path");
  }
  if (base_->has_opaque_path() && c == '#') {
    url_.set_scheme(base_->scheme());
    url_.path = base_->pathname();
    url_.opaque_path = true;
    url_.query = base_query();
    // Everything is copied from the base except the fragment, which starts empty and is filled
    // from the input.
    url_.fragment.emplace();
    state_ = State::Fragment;
  } else if (base_->scheme() != "file") {
    reconsume_in(State::Relative);
  } else {
    reconsume_in(State::File);
  }
  return true;
}

bool Parser::special_relative_or_authority_state(int c) {
  if (c == '/' && remaining().starts_with('/')) {
    state_ = State::SpecialAuthorityIgnoreSlashes;
    ++pointer_;
  } else {
    reconsume_in(State::Relative);
  }
  return true;
}

bool Parser::path_or_authority_state(int c) {
  if (c == '/') {
    state_ = State::Authority;
  } else {
    reconsume_in(State::Path);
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
  // If no query or fragment starts here and input remains, the reference is a relative path. The
  // base query is dropped and the base's last segment removed, so "c" against "/a/b" gives "/a/c".
  if (!begin_query_or_fragment(c) && c != kEof) {
    url_.query.reset();
    url_.shorten_path();
    reconsume_in(State::Path);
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
    reconsume_in(State::Path);
  }
  return true;
}

bool Parser::special_authority_slashes_state(int c) {
  // Skips one '/' now and lets the loop skip the other. Otherwise it steps back so the current
  // byte is read again, and "http:h" still gets host "h".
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
    reconsume_in(State::Authority);
  }
  return true;
}

bool Parser::authority_state(int c) {
  // buffer_ holds everything since the last '@'. Credentials are written only when an '@' is met.
  if (c == '@') {
    // A second '@' belongs to the credentials: the last one ends them.
    if (at_sign_seen_) buffer_.insert(0, "%40");
    at_sign_seen_ = true;
    for (char b : buffer_) {
      // The flag persists across '@'s, so only the first ':' of all the credentials separates
      // them. Later colons are encoded into the password.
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
    buffer_ += take_run(url_.special ? kSpecialAuthorityStops : kAuthorityStops);
  }
  return true;
}

bool Parser::host_state(int c) {
  // The file host state is where "localhost" and drive letters are handled for the setter.
  if (state_override_ && url_.scheme == "file") {
    --pointer_;
    state_ = State::FileHost;
    return true;
  }
  // A ':' inside "[...]" belongs to an IPv6 address, not to the port.
  if (c == ':' && !inside_brackets_) {
    if (buffer_.empty()) return fail("missing host");
    if (state_override_ == State::Hostname) return fail("the hostname setter takes no port");
    if (!host_from_buffer()) return false;
    state_ = State::Port;
  } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url_.special && c == '\\')) {
    --pointer_;
    if (url_.special && buffer_.empty()) return fail("missing host");
    // Emptying the host would drop the credentials or port with it.
    if (state_override_ && buffer_.empty() && (url_.includes_credentials() || url_.port)) {
      return fail("a URL with credentials or a port needs a host");
    }
    if (!host_from_buffer()) return false;
    state_ = State::PathStart;
    if (state_override_) return finish();
  } else if (c == '[' || c == ']') {
    // Only the latest bracket counts, so in "[::1]:80" the flag is false again when the port's ':'
    // arrives.
    inside_brackets_ = c == '[';
    buffer_ += static_cast<char>(c);
  } else {
    buffer_ += take_run(url_.special ? kSpecialHostStops : kHostStops);
  }
  return true;
}

bool Parser::port_state(int c) {
  if (c != kEof && is_ascii_digit(static_cast<unsigned char>(c))) {
    buffer_ += static_cast<char>(c);
    return true;
  }
  // Under a setter any non-digit ends the port, so "8080abc" sets 8080.
  if (c == kEof || c == '/' || c == '?' || c == '#' || (url_.special && c == '\\') || state_override_) {
    if (!buffer_.empty()) {
      std::uint32_t port = 0;
      for (char d : buffer_) {
        // Checked after each digit, so the value cannot overflow. Leading zeros are accepted:
        // "00080" is 80.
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
      if (state_override_) return finish();
    }
    // A setter given no digits fails, keeping what earlier states already changed.
    if (state_override_) return fail("port has no digits");
    reconsume_in(State::PathStart);
    return true;
  }
  return fail("invalid port");
}

bool Parser::file_state(int c) {
  url_.set_scheme("file");
  // A file URL always has a host, at least the empty one; the base's host may replace it below.
  url_.host = detail::Host{HostKind::Empty, {}};
  if (c == '/' || c == '\\') {
    state_ = State::FileSlash;
  } else if (base_scheme_is("file")) {
    url_.host = base_host();
    url_.path = base_->pathname();
    url_.query = base_query();
    if (!begin_query_or_fragment(c) && c != kEof) {
      url_.query.reset();
      // A drive letter starts a new path instead of replacing the base's
      // last segment (a platform-independent Windows drive letter quirk).
      if (!starts_with_windows_drive_letter(from_pointer())) {
        url_.shorten_path();
      } else {
        url_.path.clear();
      }
      reconsume_in(State::Path);
    }
  } else {
    reconsume_in(State::Path);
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
  reconsume_in(State::Path);
  return true;
}

bool Parser::file_host_state(int c) {
  if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
    --pointer_;
    if (!state_override_ && is_windows_drive_letter(buffer_)) {
      // "file://C:/" names a drive, not a host. The buffer is kept: the
      // path state takes it as the first segment.
      state_ = State::Path;
    } else if (buffer_.empty()) {
      url_.host = detail::Host{HostKind::Empty, {}};
      if (state_override_) return finish();
      state_ = State::PathStart;
    } else {
      auto host = detail::parse_host(buffer_, !url_.special);
      if (!host) {
        error_ = std::move(host.error().message);
        return false;
      }
      if (host->serialized == "localhost") host = detail::Host{HostKind::Empty, {}};
      url_.host = std::move(*host);
      if (state_override_) return finish();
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
    // A leading separator is consumed; any other byte is read again in Path.
    if (c != '/' && c != '\\') --pointer_;
  } else if (!state_override_ && c == '?') {
    url_.query.emplace();
    state_ = State::Query;
  } else if (!state_override_ && c == '#') {
    url_.fragment.emplace();
    state_ = State::Fragment;
  } else if (c != kEof) {
    state_ = State::Path;
    if (c != '/') --pointer_;
  } else if (state_override_ && !url_.host) {
    // A setter that leaves no host and no input appends one empty segment.
    url_.append_segment("");
  }
  return true;
}

bool Parser::path_state(int c) {
  // Backslash separates only in special schemes; in "foo:/a\\b" it is data.
  bool slash = c == '/' || (url_.special && c == '\\');
  if (c == kEof || slash || (!state_override_ && (c == '?' || c == '#'))) {
    // Example "/a/b/../c": at the slash after "..", b is removed and nothing is appended, then "c"
    // gives "/a/c".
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
    // Under a setter, '?' and '#' stay in the path as data.
    const ByteSet& stops = url_.special ? (state_override_ ? kOverrideSpecialPathStops : kSpecialPathStops)
                                        : (state_override_ ? kOverridePathStops : kPathStops);
    // Bytes are encoded as runs arrive, so the dot-segment tests above see encoded forms, which is
    // why they accept "%2e".
    percent_encode_append(buffer_, take_run(stops), EncodeSet::Path);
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
  if (!begin_query_or_fragment(c) && c != kEof)
    percent_encode_append(url_.path, take_run(kOpaquePathStops), EncodeSet::C0Control);
  return true;
}

bool Parser::query_state(int c) {
  // The output encoding is always UTF-8 here, so each byte is encoded as it
  // comes instead of buffering the query first.
  if (c == '#' && !state_override_) {
    url_.fragment.emplace();
    state_ = State::Fragment;
  } else if (c != kEof) {
    // The special query set also encodes '\'' as the standard requires; the run goes up to '#'
    // unless a setter keeps it.
    percent_encode_append(*url_.query, take_run(state_override_ ? kNoStops : kQueryStops),
                          url_.special ? EncodeSet::SpecialQuery : EncodeSet::Query);
  }
  return true;
}

bool Parser::fragment_state(int c) {
  // The fragment takes the rest of the input in one encoded run.
  if (c != kEof) percent_encode_append(*url_.fragment, take_run(kNoStops), EncodeSet::Fragment);
  return true;
}

// "URL serializer", recording where each component lands.
Url Parser::serialize(const Record& r) {
  // Each offset is recorded as its component is appended, so the Url accessors slice href_ without
  // copying.
  Url u;
  std::string& out = u.href_;
  // The 16 spare bytes cover the separators ("//", ':', '@', "/.", '?', '#') and at most five port
  // digits.
  out.reserve(r.scheme.size() + r.username.size() + r.password.size() + r.path.size() + 16 +
              (r.host ? r.host->serialized.size() : 0) + (r.query ? r.query->size() : 0) +
              (r.fragment ? r.fragment->size() : 0));
  auto here = [&out] { return static_cast<std::uint32_t>(out.size()); };
  out += r.scheme;
  u.scheme_end_ = here();
  out += ':';
  // Without a host, every credential and host offset sits just after ':', so those views are
  // empty.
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
  // An absent port gets begin == end == host_end_, the invariant the Url header states.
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

// The public entry point; all the parsing work is in Parser.
std::expected<Url, ParseError> parse(std::string_view input, const Url* base) {
  return Parser::parse(input, base);
}

}  // namespace url

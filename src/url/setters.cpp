// The URL API's setters (URL Standard, "API", the URL class's setters). A
// Url is kept in serialised form, so each setter works on the record that
// the URL serialises and serialises it again.
#include "parser.h"

namespace url {

Record Parser::to_record(const Url& u) {
  Record r;
  r.set_scheme(u.scheme());
  r.username = u.username();
  r.password = u.password();
  if (u.has_host()) r.host = detail::Host{*u.host_kind(), std::string(u.host())};
  r.port = u.port();
  r.path = u.pathname();
  r.opaque_path = u.has_opaque_path();
  if (auto q = u.query()) r.query = std::string(*q);
  if (auto f = u.fragment()) r.fragment = std::string(*f);
  return r;
}

namespace {

// "cannot have a username/password/port".
bool cannot_have_username_password_port(const Record& r) {
  return !r.host || r.host->kind == HostKind::Empty || r.scheme == "file";
}

}  // namespace

std::expected<void, ParseError> Url::set_href(std::string_view value) {
  auto parsed = parse(value);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  *this = std::move(*parsed);
  return {};
}

void Url::set_protocol(std::string_view value) {
  Record r = Parser::to_record(*this);
  Parser::parse_with_override(std::string(value) + ":", r, Parser::State::SchemeStart);
  *this = Parser::serialize(r);
}

void Url::set_username(std::string_view value) {
  Record r = Parser::to_record(*this);
  if (cannot_have_username_password_port(r)) return;
  r.username.clear();
  detail::percent_encode_append(r.username, value, detail::EncodeSet::Userinfo);
  *this = Parser::serialize(r);
}

void Url::set_password(std::string_view value) {
  Record r = Parser::to_record(*this);
  if (cannot_have_username_password_port(r)) return;
  r.password.clear();
  detail::percent_encode_append(r.password, value, detail::EncodeSet::Userinfo);
  *this = Parser::serialize(r);
}

void Url::set_host(std::string_view value) {
  Record r = Parser::to_record(*this);
  if (r.opaque_path) return;
  Parser::parse_with_override(value, r, Parser::State::Hostname);
  *this = Parser::serialize(r);
}

void Url::set_host_and_port(std::string_view value) {
  Record r = Parser::to_record(*this);
  if (r.opaque_path) return;
  Parser::parse_with_override(value, r, Parser::State::Host);
  *this = Parser::serialize(r);
}

void Url::set_port(std::string_view value) {
  Record r = Parser::to_record(*this);
  if (cannot_have_username_password_port(r)) return;
  if (value.empty()) {
    r.port.reset();
  } else {
    Parser::parse_with_override(value, r, Parser::State::Port);
  }
  *this = Parser::serialize(r);
}

void Url::set_pathname(std::string_view value) {
  Record r = Parser::to_record(*this);
  if (r.opaque_path) return;
  r.path.clear();
  Parser::parse_with_override(value, r, Parser::State::PathStart);
  *this = Parser::serialize(r);
}

namespace {

// The search and hash setters, alike but for the part they set: the empty
// string removes it; otherwise one leading `introducer` is dropped and the
// rest is parsed into the part, emptied first, in `state`.
Url with_part(const Url& url, std::optional<std::string> Record::*part, char introducer,
              Parser::State state, std::string_view value) {
  Record r = Parser::to_record(url);
  if (value.empty()) {
    (r.*part).reset();
  } else {
    if (value.front() == introducer) value.remove_prefix(1);
    (r.*part).emplace();
    Parser::parse_with_override(value, r, state);
  }
  return Parser::serialize(r);
}

}  // namespace

void Url::set_search(std::string_view value) {
  *this = with_part(*this, &Record::query, '?', Parser::State::Query, value);
}

void Url::set_hash(std::string_view value) {
  *this = with_part(*this, &Record::fragment, '#', Parser::State::Fragment, value);
}

}  // namespace url

// Fuzzes url::parse with arbitrary bytes, with and without a base.
//
// The input is parsed on its own and against a few fixed bases (special,
// file, non-special with a path, opaque path); when it holds a NUL byte, the
// bytes before the first NUL are also parsed as a base for the bytes after
// it, so the fuzzer can pick bases as well. The input is also given to each
// of the URL API's setters, on the NUL-split URL and on fixed ones. For
// every URL that parses or a setter leaves:
//  - its href parses again, without a base, to the same href (and against
//    the same base too, since an href is absolute);
//  - the href is ASCII and its components, put back together as the URL
//    serializer does, give the href again (the accessors' offsets agree);
//  - origin() and the query's form-urlencoded round trip do not crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "url/form_urlencoded.h"
#include "url/url.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view a, std::string_view b) {
  std::fprintf(stderr, "url_fuzz: %s\n  first:  %.*s\n  second: %.*s\n", what, static_cast<int>(a.size()),
               a.data(), static_cast<int>(b.size()), b.data());
  std::abort();
}

std::string reassemble(const url::Url& u) {
  std::string out(u.scheme());
  out += ':';
  if (u.has_host()) {
    out += "//";
    if (!u.username().empty() || !u.password().empty()) {
      out += u.username();
      if (!u.password().empty()) {
        out += ':';
        out += u.password();
      }
      out += '@';
    }
    out += u.host();
    if (u.port()) {
      out += ':';
      out += std::to_string(*u.port());
    }
  } else if (!u.has_opaque_path() && u.pathname().starts_with("//")) {
    out += "/.";
  }
  out += u.pathname();
  if (u.query()) {
    out += '?';
    out += *u.query();
  }
  if (u.fragment()) {
    out += '#';
    out += *u.fragment();
  }
  return out;
}

void check(const url::Url& u, const url::Url* base) {
  const std::string& href = u.href();
  for (char c : href) {
    if (static_cast<unsigned char>(c) >= 0x80) fail("href is not ASCII", href, "");
  }
  if (std::string again = reassemble(u); again != href) fail("components do not reassemble to href", href, again);
  if (u.port_text().empty() != !u.port().has_value()) fail("port_text and port disagree", href, u.port_text());

  auto reparsed = url::parse(href);
  if (!reparsed) fail("href does not parse again", href, reparsed.error().message);
  if (reparsed->href() != href) fail("href is not idempotent", href, reparsed->href());
  if (base != nullptr) {
    auto against_base = url::parse(href, base);
    if (!against_base) fail("href does not parse against the base", href, base->href());
    if (against_base->href() != href) fail("href changes against the base", href, against_base->href());
  }

  (void)u.origin();
  auto params = url::serialize_form_urlencoded(url::parse_form_urlencoded(u.query().value_or("")));
  if (url::serialize_form_urlencoded(url::parse_form_urlencoded(params)) != params) {
    fail("form-urlencoded serialisation is not idempotent", params, "");
  }
}

// Each setter, given the input, must leave a URL that still keeps every
// property above.
void check_setters(const url::Url& u, std::string_view value) {
  using Setter = void (url::Url::*)(std::string_view);
  static constexpr Setter kSetters[] = {
      &url::Url::set_protocol, &url::Url::set_username, &url::Url::set_password,
      &url::Url::set_host,     &url::Url::set_host_and_port, &url::Url::set_port,
      &url::Url::set_pathname, &url::Url::set_search,   &url::Url::set_hash,
  };
  for (Setter setter : kSetters) {
    url::Url changed = u;
    (changed.*setter)(value);
    check(changed, nullptr);
  }
}

void parse_and_check(std::string_view input, const url::Url* base) {
  auto u = url::parse(input, base);
  if (u) check(*u, base);
}

const url::Url* fixed_bases() {
  static const url::Url bases[] = {
      *url::parse("https://user:pw@example.com:8443/a/b/c?q=1#f"),
      *url::parse("file:///C:/dir/file.txt"),
      *url::parse("sc://host/p/q"),
      *url::parse("sc:/p/q"),
      *url::parse("mailto:someone@example.com"),
  };
  return bases;
}
constexpr int kFixedBases = 5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  parse_and_check(input, nullptr);
  const url::Url* bases = fixed_bases();
  for (int i = 0; i < kFixedBases; ++i) parse_and_check(input, &bases[i]);
  if (std::size_t nul = input.find('\0'); nul != std::string_view::npos) {
    auto base = url::parse(input.substr(0, nul));
    if (base) {
      check(*base, nullptr);
      parse_and_check(input.substr(nul + 1), &*base);
      // The same split gives a URL and a value for its setters.
      check_setters(*base, input.substr(nul + 1));
    }
  }
  check_setters(bases[0], input);
  check_setters(bases[3], input);
  return 0;
}

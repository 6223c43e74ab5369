// The library's own interface: what the wpt data cannot show because the URL
// API flattens it (null against empty host, query and fragment; the kind of
// host; the port as a number), failure as a value, and bytes that are not
// UTF-8, which a JavaScript string can never hold.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "url/form_urlencoded.h"
#include "url/url.h"

namespace {

using url::HostKind;

std::string printable(std::string_view s) {
  std::string out;
  for (char c : s) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x7F) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

struct ComponentCase {
  std::string_view input;
  std::string_view scheme;
  std::optional<HostKind> host_kind;  // nullopt: null host
  std::string_view host;
  std::optional<std::uint16_t> port;
  std::string_view pathname;
  bool opaque_path;
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
  bool special;
};

TEST(UrlComponents, NullAndEmptyAreDistinctAndPortsAreNumbers) {
  const ComponentCase cases[] = {
      {"http://example.com/", "http", HostKind::Domain, "example.com", {}, "/", false, {}, {}, true},
      // A port equal to the scheme's default is stored as absent.
      {"https://example.com:443/a", "https", HostKind::Domain, "example.com", {}, "/a", false, {}, {}, true},
      {"http://example.com:443/", "http", HostKind::Domain, "example.com", 443, "/", false, {}, {}, true},
      {"ws://h:0080/", "ws", HostKind::Domain, "h", {}, "/", false, {}, {}, true},
      {"sc://h:80/", "sc", HostKind::Opaque, "h", 80, "/", false, {}, {}, false},
      {"HTTP://EXAMPLE.com:08080", "http", HostKind::Domain, "example.com", 8080, "/", false, {}, {}, true},
      // An empty query or fragment is there; search() and hash() cannot tell.
      {"http://h/?", "http", HostKind::Domain, "h", {}, "/", false, "", {}, true},
      {"http://h/#", "http", HostKind::Domain, "h", {}, "/", false, {}, "", true},
      {"http://h/p?q=1#f", "http", HostKind::Domain, "h", {}, "/p", false, "q=1", "f", true},
      // file URLs always have a host, often the empty one.
      {"file:///etc/hosts", "file", HostKind::Empty, "", {}, "/etc/hosts", false, {}, {}, true},
      {"file://localhost/x", "file", HostKind::Empty, "", {}, "/x", false, {}, {}, true},
      {"file://server/share", "file", HostKind::Domain, "server", {}, "/share", false, {}, {}, true},
      {"sc://", "sc", HostKind::Empty, "", {}, "", false, {}, {}, false},
      {"sc:/x", "sc", {}, "", {}, "/x", false, {}, {}, false},
      {"mailto:someone@example.com", "mailto", {}, "", {}, "someone@example.com", true, {}, {}, false},
      {"data:text/plain,hi there", "data", {}, "", {}, "text/plain,hi there", true, {}, {}, false},
      {"about:blank", "about", {}, "", {}, "blank", true, {}, {}, false},
      {"http://[0:0::1]:8080/", "http", HostKind::Ipv6, "[::1]", 8080, "/", false, {}, {}, true},
      {"http://0x7f.1/", "http", HostKind::Ipv4, "127.0.0.1", {}, "/", false, {}, {}, true},
      {"http://4294967295/", "http", HostKind::Ipv4, "255.255.255.255", {}, "/", false, {}, {}, true},
      {"sc://ex%41mple", "sc", HostKind::Opaque, "ex%41mple", {}, "", false, {}, {}, false},
      {"sc://1.2.3.4/", "sc", HostKind::Opaque, "1.2.3.4", {}, "/", false, {}, {}, false},
      {"https://b\xC3\xBC" "cher.example/", "https", HostKind::Domain, "xn--bcher-kva.example", {}, "/", false,
       {}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(printable(c.input));
    auto u = url::parse(c.input);
    ASSERT_TRUE(u.has_value()) << u.error().message;
    EXPECT_EQ(u->scheme(), c.scheme);
    EXPECT_EQ(u->has_host(), c.host_kind.has_value());
    EXPECT_EQ(u->host_kind(), c.host_kind);
    EXPECT_EQ(u->host(), c.host);
    EXPECT_EQ(u->port(), c.port);
    EXPECT_EQ(u->pathname(), c.pathname);
    EXPECT_EQ(u->has_opaque_path(), c.opaque_path);
    EXPECT_EQ(u->query(), c.query);
    EXPECT_EQ(u->fragment(), c.fragment);
    EXPECT_EQ(u->is_special(), c.special);
  }
}

TEST(UrlComponents, CredentialsAreSplitAtTheFirstColonAndTheLastAt) {
  auto u = url::parse("https://us er:pa:ss@wd@host/");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->username(), "us%20er");
  EXPECT_EQ(u->password(), "pa%3Ass%40wd");
  EXPECT_EQ(u->host(), "host");
  EXPECT_EQ(u->href(), "https://us%20er:pa%3Ass%40wd@host/");
}

TEST(UrlParse, FailureIsAValueWithAMessage) {
  const std::string_view inputs[] = {
      "",
      "not a url",
      "//host/without/base",
      "http://",
      "http://user@/",
      "http://host:65536/",
      "http://host:12a/",
      "http://[::1/",
      "http://[1:2:3:4:5:6:7:8:9]/",
      "http://a b/",
      "http://a%25b/",
      "http://1.2.3.4.5/",
      "http://256.0.0.1/",
      "https://xn--a/",
      "https://\xE2\x80\x8D.example/",  // a lone ZERO WIDTH JOINER fails CheckJoiners
      "http://%FF/",                     // a host that is not UTF-8 once decoded
      "sc://a b/",
  };
  for (auto input : inputs) {
    auto u = url::parse(input);
    EXPECT_FALSE(u.has_value()) << printable(input) << " parsed to " << (u ? u->href() : "");
    if (!u) {
      EXPECT_FALSE(u.error().message.empty()) << printable(input);
    }
  }
}

struct RelativeCase {
  std::string_view base;
  std::string_view input;
  std::optional<std::string_view> href;  // nullopt: failure
};

TEST(UrlParse, RelativeReferencesAgainstABase) {
  const RelativeCase cases[] = {
      {"https://h/a/b/c?q#f", "d", "https://h/a/b/d"},
      {"https://h/a/b/c?q#f", "../../../../d", "https://h/d"},
      {"https://h/a/b/c?q#f", "?x", "https://h/a/b/c?x"},
      {"https://h/a/b/c?q#f", "#x", "https://h/a/b/c?q#x"},
      {"https://h/a/b/c?q#f", "", "https://h/a/b/c?q"},
      {"https://h/a/b/c?q#f", "//other:81", "https://other:81/"},
      {"https://h/a/b/c?q#f", "/%2e%2E/x", "https://h/x"},
      {"file:///C:/dir/file", "/x", "file:///C:/x"},
      {"file:///C:/dir/file", "D|/x", "file:///D:/x"},
      // A base with an opaque path takes only a fragment.
      {"mailto:a@b", "#top", "mailto:a@b#top"},
      {"mailto:a@b", "other", std::nullopt},
      {"sc://h/a/b", "c", "sc://h/a/c"},
      {"sc:/a/b", "//host", "sc://host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " against " + std::string(c.base));
    auto base = url::parse(c.base);
    ASSERT_TRUE(base.has_value());
    auto u = url::parse(c.input, &*base);
    if (!c.href) {
      EXPECT_FALSE(u.has_value());
      continue;
    }
    ASSERT_TRUE(u.has_value()) << u.error().message;
    EXPECT_EQ(u->href(), *c.href);
  }
}

TEST(UrlParse, BytesThatAreNotUtf8AreDecodedWithReplacement) {
  // As if the input had gone through a UTF-8 decoder: each maximal ill-formed
  // subpart becomes one U+FFFD (EF BF BD), which is then percent-encoded.
  auto u = url::parse("http://h/\xFF" "a\xE2\x82" "b?\xC0#\xED\xA0\x80");
  ASSERT_TRUE(u.has_value()) << u.error().message;
  EXPECT_EQ(u->pathname(), "/%EF%BF%BDa%EF%BF%BDb");
  EXPECT_EQ(u->query(), "%EF%BF%BD");
  EXPECT_EQ(u->fragment(), "%EF%BF%BD%EF%BF%BD%EF%BF%BD");
}

TEST(UrlParse, HrefIsAlwaysAscii) {
  const std::string_view inputs[] = {
      "https://\xE4\xBE\x8B\xE3\x81\x88.jp/\xE3\x83\x91\xE3\x82\xB9?\xE3\x82\xAF#\xE3\x83\x95",
      "sc://\xC3\xA9t\xC3\xA9/\xC3\xA9",
      "data:,\xF0\x9F\x98\x80",
  };
  for (auto input : inputs) {
    auto u = url::parse(input);
    ASSERT_TRUE(u.has_value()) << printable(input);
    for (char c : u->href()) {
      EXPECT_LT(static_cast<unsigned char>(c), 0x80) << printable(u->href());
    }
  }
}

struct OriginCase {
  std::string_view input;
  std::string_view origin;
};

TEST(UrlOrigin, TupleOrOpaque) {
  const OriginCase cases[] = {
      {"https://Example.COM:443/path?q", "https://example.com"},
      {"http://example.com:8080/", "http://example.com:8080"},
      {"ws://[::1]:80/", "ws://[::1]"},
      {"ftp://user:pw@ftp.example/file", "ftp://ftp.example"},
      {"file:///etc/hosts", "null"},
      {"data:text/html,<p>", "null"},
      {"about:blank", "null"},
      {"sc://host/", "null"},
      {"blob:https://example.com:443/d3958f5c", "https://example.com"},
      {"blob:http://127.0.0.1:3000/uuid", "http://127.0.0.1:3000"},
      {"blob:ws://example.com/uuid", "null"},
      {"blob:d3958f5c-0777-0845-9dcf-2cb28783acaf", "null"},
  };
  for (const auto& c : cases) {
    auto u = url::parse(c.input);
    ASSERT_TRUE(u.has_value()) << c.input;
    EXPECT_EQ(u->origin(), c.origin) << c.input;
  }
}

TEST(UrlDefaultPort, OnlySpecialSchemesOtherThanFileHaveOne) {
  const std::pair<std::string_view, std::optional<std::uint16_t>> cases[] = {
      {"http", 80}, {"https", 443}, {"ws", 80},         {"wss", 443},          {"ftp", 21},
      {"file", {}}, {"HTTP", {}},   {"gopher", {}},     {"", {}},
  };
  for (const auto& [scheme, port] : cases) EXPECT_EQ(url::default_port(scheme), port) << scheme;
}

TEST(UrlPortOrDefault, TheExplicitPortElseTheSchemesDefault) {
  const std::pair<std::string_view, std::optional<std::uint16_t>> cases[] = {
      {"http://a/", 80},       {"http://a:80/", 80},  {"http://a:8080/", 8080},
      {"https://a/", 443},     {"https://a:80/", 80}, {"ws://a/", 80},
      {"wss://a/", 443},       {"ftp://a/", 21},      {"file:///etc/hosts", {}},
      {"sc://a:99/", 99},      {"sc://a/", {}},       {"data:,x", {}},
  };
  for (const auto& [input, port] : cases) {
    auto u = url::parse(input);
    ASSERT_TRUE(u.has_value()) << input;
    EXPECT_EQ(u->port_or_default(), port) << input;
  }
}

TEST(UrlEquality, ComparesSerialisations) {
  auto a = url::parse("HTTP://example.com:80/a/./b/../c");
  auto b = url::parse("http://example.com/a/c");
  auto c = url::parse("http://example.com/a/c#");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(*a, *b);
  EXPECT_FALSE(*a == *c);
}

struct SetterCase {
  std::string_view href;
  void (url::Url::*setter)(std::string_view);
  std::string_view value;
  std::string_view after;
};

// The setters are named after the accessor whose form they take, which is
// not always the URL API's name: set_host is the API's hostname setter and
// set_host_and_port its host setter.
TEST(UrlSetters, TakeTheFormOfTheirAccessor) {
  using U = url::Url;
  const SetterCase cases[] = {
      {"https://a.example:8443/p", &U::set_host, "b.example", "https://b.example:8443/p"},
      {"https://a.example:8443/p", &U::set_host, "b.example:1", "https://a.example:8443/p"},
      {"https://a.example:8443/p", &U::set_host_and_port, "b.example:1", "https://b.example:1/p"},
      {"https://a.example:8443/p", &U::set_host_and_port, "B.example:443", "https://b.example/p"},
      // A port ends at its first non-digit; an empty one removes the port.
      {"https://a.example/p", &U::set_port, "8080stuff", "https://a.example:8080/p"},
      {"https://a.example:8080/p", &U::set_port, "", "https://a.example/p"},
      {"https://a.example/p", &U::set_port, "99999", "https://a.example/p"},
      // Special and non-special schemes do not trade places.
      {"https://a.example/p", &U::set_protocol, "HTTP", "http://a.example/p"},
      {"https://a.example/p", &U::set_protocol, "sc", "https://a.example/p"},
      {"http://a.example:443/", &U::set_protocol, "https:ignored", "https://a.example/"},
      // '?' and '#' in a value are data, not delimiters.
      {"https://a.example/p", &U::set_pathname, "/x?y#z", "https://a.example/x%3Fy%23z"},
      {"https://a.example/p", &U::set_search, "?a=1#b", "https://a.example/p?a=1%23b"},
      {"https://a.example/p?q#f", &U::set_search, "", "https://a.example/p#f"},
      {"https://a.example/p", &U::set_hash, "#x y", "https://a.example/p#x%20y"},
      {"https://a.example/p", &U::set_username, "u:s@r", "https://u%3As%40r@a.example/p"},
      {"file:///etc/hosts", &U::set_username, "u", "file:///etc/hosts"},
      {"mailto:a@b", &U::set_pathname, "c@d", "mailto:a@b"},
  };
  for (const auto& c : cases) {
    auto u = url::parse(c.href);
    ASSERT_TRUE(u.has_value()) << c.href;
    ((*u).*(c.setter))(c.value);
    EXPECT_EQ(u->href(), c.after) << c.href << " given " << c.value;
  }
}

TEST(UrlSetters, SetHrefFailsAsAValueAndKeepsTheUrl) {
  auto u = url::parse("https://a.example/");
  ASSERT_TRUE(u.has_value());
  auto result = u->set_href("not a url");
  EXPECT_FALSE(result.has_value());
  EXPECT_EQ(u->href(), "https://a.example/");
  EXPECT_TRUE(u->set_href("HTTP://B.example:80/x").has_value());
  EXPECT_EQ(u->href(), "http://b.example/x");
  EXPECT_EQ(u->port(), std::nullopt);
}

struct FormCase {
  std::string_view input;
  url::NameValueList parsed;
  std::string_view reserialized;
};

TEST(FormUrlencoded, ParseAndSerialize) {
  const FormCase cases[] = {
      {"", {}, ""},
      {"a=b&c=d", {{"a", "b"}, {"c", "d"}}, "a=b&c=d"},
      {"&&a&=b&", {{"a", ""}, {"", "b"}}, "a=&=b"},
      {"a+b=c+d%2B", {{"a b", "c d+"}}, "a+b=c+d%2B"},
      {"x=%zz%4", {{"x", "%zz%4"}}, "x=%25zz%254"},
      {"k=1=2", {{"k", "1=2"}}, "k=1%3D2"},
      {"%FF=%C3%A9", {{"\xEF\xBF\xBD", "\xC3\xA9"}}, "%EF%BF%BD=%C3%A9"},
      {"s=*-._~!'()", {{"s", "*-._~!'()"}}, "s=*-._%7E%21%27%28%29"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(printable(c.input));
    auto parsed = url::parse_form_urlencoded(c.input);
    EXPECT_EQ(parsed, c.parsed);
    EXPECT_EQ(url::serialize_form_urlencoded(parsed), c.reserialized);
  }
}

}  // namespace

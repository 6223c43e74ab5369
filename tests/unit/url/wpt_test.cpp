// The web-platform-tests URL data (tests/data/wpt-url), one data-driven test
// per file. A case that cannot pass is listed in expectations.txt with its
// reason; the run reports every listed case, and fails on a listed case that
// passes or a listed case that no longer exists, so the list stays true.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "json.h"
#include "url/form_urlencoded.h"
#include "url/url.h"

namespace {

using korrid::test::Json;

std::string data_path(std::string_view name) {
  return std::string(KORRID_TEST_DATA) + "/wpt-url/" + std::string(name);
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A one-line, ASCII form of a test input: the form the expectations file
// and the failure messages use. Bytes outside printable ASCII, and '\' and
// '|', are written \xNN.
std::string escape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7F || c == '\\' || c == '|') {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

constexpr std::string_view kNoBase = "(none)";

// expectations.txt: "file | input | base | reason", input and base escaped
// as above, base "(none)" when the case has none; '#' starts a comment line.
struct Expectations {
  std::map<std::string, std::string> reason_by_key;
  std::vector<std::string> problems;

  static std::string key(std::string_view file, std::string_view input, std::string_view base) {
    return std::string(file) + " | " + std::string(input) + " | " + std::string(base);
  }

  static Expectations load() {
    Expectations e;
    auto text = read_file(data_path("expectations.txt"));
    if (!text) {
      e.problems.push_back("cannot read expectations.txt");
      return e;
    }
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
      if (trim(line).empty() || trim(line).starts_with('#')) continue;
      std::vector<std::string> fields;
      std::size_t start = 0;
      for (int i = 0; i < 3; ++i) {
        std::size_t bar = line.find('|', start);
        if (bar == std::string::npos) break;
        fields.push_back(trim(std::string_view(line).substr(start, bar - start)));
        start = bar + 1;
      }
      fields.push_back(trim(std::string_view(line).substr(start)));
      if (fields.size() != 4 || fields[3].empty()) {
        e.problems.push_back("malformed expectations line (want file | input | base | reason): " + line);
        continue;
      }
      e.reason_by_key[key(fields[0], fields[1], fields[2])] = fields[3];
    }
    return e;
  }
};

// Collects the outcome of every case of one file and reports it.
class WptRun {
 public:
  WptRun(std::string file, const Expectations& expectations)
      : file_(std::move(file)), expectations_(expectations) {}

  void record(std::string_view input, std::optional<std::string_view> base,
              const std::vector<std::string>& mismatches) {
    std::string escaped_base = base ? "<" + escape(*base) + ">" : std::string(kNoBase);
    record_as(escape(input), base ? escape(*base) : std::string(kNoBase),
              "<" + escape(input) + "> against " + escaped_base, mismatches);
  }

  // The same for a case that is not an input and a base: `first` and
  // `second` are its two key columns in expectations.txt, `name` its name.
  void record_as(const std::string& first, const std::string& second, const std::string& name,
                 const std::vector<std::string>& mismatches) {
    std::string key = Expectations::key(file_, first, second);
    auto listed = expectations_.reason_by_key.find(key);
    if (listed != expectations_.reason_by_key.end()) {
      seen_listed_.insert(key);
      if (mismatches.empty()) {
        ADD_FAILURE() << file_ << " " << name << " passes but is listed in expectations.txt; remove it";
      } else {
        expected_failures_.push_back(name + ": " + listed->second);
      }
      return;
    }
    if (mismatches.empty()) {
      ++passed_;
      return;
    }
    std::string all;
    for (const auto& m : mismatches) all += "\n    " + m;
    ADD_FAILURE() << file_ << " " << name << all;
    ++failed_;
  }

  // Prints the summary line and the listed cases; fails on entries for this
  // file that matched no case.
  void finish() {
    for (const auto& [key, reason] : expectations_.reason_by_key) {
      if (key.starts_with(file_ + " | ") && !seen_listed_.contains(key)) {
        ADD_FAILURE() << "expectations.txt lists a case that " << file_ << " does not have: " << key;
      }
    }
    std::printf("%s: %zu of %zu cases pass, %zu fail unexpectedly, %zu expected failures listed\n",
                file_.c_str(), passed_, passed_ + failed_ + expected_failures_.size(), failed_,
                expected_failures_.size());
    for (const auto& f : expected_failures_) std::printf("  expected failure: %s\n", f.c_str());
  }

 private:
  std::string file_;
  const Expectations& expectations_;
  std::set<std::string> seen_listed_;
  std::vector<std::string> expected_failures_;
  std::size_t passed_ = 0;
  std::size_t failed_ = 0;
};

std::optional<Json> load_cases(const std::string& file) {
  auto text = read_file(data_path(file));
  if (!text) {
    ADD_FAILURE() << "cannot read " << data_path(file);
    return std::nullopt;
  }
  auto json = korrid::test::parse_json(*text);
  if (!json || json->kind != Json::Kind::Array) {
    ADD_FAILURE() << file << " is not a JSON array: " << (json ? "" : json.error());
    return std::nullopt;
  }
  return std::move(*json);
}

void compare(std::vector<std::string>& mismatches, std::string_view field, std::string_view actual,
             std::string_view wanted) {
  if (actual != wanted) {
    mismatches.push_back(std::string(field) + ": got <" + escape(actual) + ">, want <" + escape(wanted) +
                         ">");
  }
}

// What the URL constructor test (url-constructor.any.js) and the origin test
// (url-origin.any.js) check for one urltestdata case.
std::vector<std::string> check_url_case(const Json& c, std::string_view input, const Json* base) {
  std::vector<std::string> out;
  const Json* failure = c.find("failure");
  bool want_failure = failure != nullptr && failure->boolean;
  std::optional<url::Url> base_url;
  if (base != nullptr && base->is_string()) {
    auto parsed_base = url::parse(base->string);
    if (!parsed_base) {
      // new URL(input, base) throws when the base does not parse.
      if (!want_failure) out.push_back("base does not parse: " + parsed_base.error().message);
      return out;
    }
    base_url = std::move(*parsed_base);
  }
  auto u = url::parse(input, base_url ? &*base_url : nullptr);
  if (want_failure) {
    if (u) out.push_back("parsed to <" + escape(u->href()) + ">, want failure");
    return out;
  }
  if (!u) {
    out.push_back("does not parse: " + u.error().message);
    return out;
  }
  const std::pair<std::string_view, std::string_view> fields[] = {
      {"href", u->href()},         {"protocol", u->protocol()}, {"username", u->username()},
      {"password", u->password()}, {"host", u->host_and_port()}, {"hostname", u->host()},
      {"port", u->port_text()},    {"pathname", u->pathname()}, {"search", u->search()},
      {"hash", u->hash()},
  };
  for (const auto& [field, actual] : fields) {
    const Json* wanted = c.find(field);
    if (wanted == nullptr || !wanted->is_string()) {
      out.push_back(std::string(field) + " missing from the case");
      continue;
    }
    compare(out, field, actual, wanted->string);
  }
  if (const Json* origin = c.find("origin"); origin != nullptr && origin->is_string()) {
    compare(out, "origin", u->origin(), origin->string);
  }
  if (const Json* params = c.find("searchParams"); params != nullptr && params->is_string()) {
    std::string serialized = url::serialize_form_urlencoded(url::parse_form_urlencoded(u->query().value_or("")));
    compare(out, "searchParams", serialized, params->string);
  }
  return out;
}

TEST(WebPlatformTests, UrlTestData) {
  auto expectations = Expectations::load();
  for (const auto& p : expectations.problems) ADD_FAILURE() << p;
  auto cases = load_cases("urltestdata.json");
  if (!cases) return;
  WptRun run("urltestdata.json", expectations);
  for (const Json& c : cases->array) {
    if (!c.is_object()) continue;  // comments
    const Json* input = c.find("input");
    ASSERT_TRUE(input != nullptr && input->is_string());
    const Json* base = c.find("base");
    std::optional<std::string_view> base_text;
    if (base != nullptr && base->is_string()) base_text = base->string;
    run.record(input->string, base_text, check_url_case(c, input->string, base));
  }
  run.finish();
}

// What toascii.window.js checks: through the URL constructor, and through
// the host and hostname setters (which leave the host "x" when ToASCII
// fails).
std::vector<std::string> check_toascii_case(std::string_view input, const Json& output) {
  std::vector<std::string> out;
  auto u = url::parse("https://" + std::string(input) + "/x");
  if (output.is_null()) {
    if (u) out.push_back("parsed to <" + escape(u->href()) + ">, want failure");
  } else if (!u) {
    out.push_back("does not parse: " + u.error().message);
  } else {
    compare(out, "host", u->host_and_port(), output.string);
    compare(out, "hostname", u->host(), output.string);
    compare(out, "pathname", u->pathname(), "/x");
    compare(out, "href", u->href(), "https://" + output.string + "/x");
  }
  std::string_view want = output.is_null() ? std::string_view("x") : std::string_view(output.string);
  auto by_host = url::parse("https://x/x");
  by_host->set_host_and_port(input);
  compare(out, "host after the host setter", by_host->host_and_port(), want);
  auto by_hostname = url::parse("https://x/x");
  by_hostname->set_host(input);
  compare(out, "hostname after the hostname setter", by_hostname->host(), want);
  return out;
}

TEST(WebPlatformTests, ToAscii) {
  auto expectations = Expectations::load();
  auto cases = load_cases("toascii.json");
  if (!cases) return;
  WptRun run("toascii.json", expectations);
  for (const Json& c : cases->array) {
    if (!c.is_object()) continue;
    const Json* input = c.find("input");
    const Json* output = c.find("output");
    ASSERT_TRUE(input != nullptr && input->is_string() && output != nullptr);
    run.record(input->string, std::nullopt, check_toascii_case(input->string, *output));
  }
  run.finish();
}

// What url-setters.any.js checks: each setter applied to a parsed URL, then
// the listed attributes read back.
std::vector<std::string> check_setter_case(std::string_view setter, const Json& c) {
  std::vector<std::string> out;
  const Json* href = c.find("href");
  const Json* value = c.find("new_value");
  const Json* expected = c.find("expected");
  if (href == nullptr || value == nullptr || expected == nullptr) return {"malformed case"};
  auto u = url::parse(href->string);
  if (!u) return {"href does not parse: " + u.error().message};
  const std::string& v = value->string;
  if (setter == "href") {
    (void)u->set_href(v);
  } else if (setter == "protocol") {
    u->set_protocol(v);
  } else if (setter == "username") {
    u->set_username(v);
  } else if (setter == "password") {
    u->set_password(v);
  } else if (setter == "host") {
    u->set_host_and_port(v);
  } else if (setter == "hostname") {
    u->set_host(v);
  } else if (setter == "port") {
    u->set_port(v);
  } else if (setter == "pathname") {
    u->set_pathname(v);
  } else if (setter == "search") {
    u->set_search(v);
  } else if (setter == "hash") {
    u->set_hash(v);
  } else {
    return {"unknown setter " + std::string(setter)};
  }
  for (const auto& [attribute, wanted] : expected->object) {
    std::string_view actual;
    if (attribute == "href") actual = u->href();
    else if (attribute == "protocol") actual = u->protocol();
    else if (attribute == "username") actual = u->username();
    else if (attribute == "password") actual = u->password();
    else if (attribute == "host") actual = u->host_and_port();
    else if (attribute == "hostname") actual = u->host();
    else if (attribute == "port") actual = u->port_text();
    else if (attribute == "pathname") actual = u->pathname();
    else if (attribute == "search") actual = u->search();
    else if (attribute == "hash") actual = u->hash();
    else {
      out.push_back("unknown attribute " + attribute);
      continue;
    }
    compare(out, attribute, actual, wanted.string);
  }
  return out;
}

TEST(WebPlatformTests, SettersTests) {
  auto expectations = Expectations::load();
  auto text = read_file(data_path("setters_tests.json"));
  ASSERT_TRUE(text.has_value()) << "cannot read setters_tests.json";
  auto json = korrid::test::parse_json(*text);
  ASSERT_TRUE(json && json->is_object()) << (json ? "not an object" : json.error());
  WptRun run("setters_tests.json", expectations);
  for (const auto& [setter, cases] : json->object) {
    if (setter == "comment") continue;
    for (const Json& c : cases.array) {
      const Json* href = c.find("href");
      const Json* value = c.find("new_value");
      if (href == nullptr || value == nullptr) continue;
      // Keyed as "setter href | new value"; named as wpt names it.
      std::string first = setter + " " + escape(href->string);
      std::string name = "<" + escape(href->string) + ">." + setter + " = '" + escape(value->string) + "'";
      run.record_as(first, escape(value->string), name, check_setter_case(setter, c));
    }
  }
  run.finish();
}

// ctest shows a passing test's output only when asked, so the listed cases
// are also surfaced as a skip: the summary of every run names this test, and
// its message gives each entry with its reason. The data tests above fail on
// an entry that passes or matches no case.
TEST(WebPlatformTests, ListedExpectedFailures) {
  auto expectations = Expectations::load();
  for (const auto& p : expectations.problems) ADD_FAILURE() << p;
  if (expectations.reason_by_key.empty()) return;
  std::string listed;
  for (const auto& [key, reason] : expectations.reason_by_key) listed += "\n  " + key + " | " + reason;
  GTEST_SKIP() << expectations.reason_by_key.size() << " wpt cases listed in expectations.txt:" << listed;
}

// The standard's idempotence goal: a parsed URL's serialisation parses, on
// its own, to the same serialisation. The wpt data holds the odd corners
// (opaque paths, "/." before an empty first segment, drive letters) where
// it is easiest to break.
TEST(WebPlatformTests, EveryUrlTestDataHrefReparsesToItself) {
  auto cases = load_cases("urltestdata.json");
  if (!cases) return;
  for (const Json& c : cases->array) {
    const Json* href = c.is_object() ? c.find("href") : nullptr;
    if (href == nullptr || !href->is_string()) continue;
    auto u = url::parse(href->string);
    if (!u) {
      ADD_FAILURE() << "<" << escape(href->string) << "> does not parse: " << u.error().message;
    } else {
      EXPECT_EQ(u->href(), href->string) << "reparsing <" << escape(href->string) << ">";
    }
  }
}

}  // namespace

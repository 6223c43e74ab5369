#include "app/origin_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korrid::app {
namespace {

url::Url parsed(const std::string& text) {
  auto u = url::parse(text);
  if (!u) ADD_FAILURE() << "does not parse: " << text;
  return u ? *u : *url::parse("about:invalid");
}

TEST(IsAllowedUrl, FollowsTheDecisionTable) {
  struct Case {
    const char* target;
    const char* server;
    bool allowed;
  };
  const Case cases[] = {
      // Same scheme, host and effective port; the rest is not compared.
      {"https://korrid.example.org/", "https://korrid.example.org/", true},
      {"https://korrid.example.org/other/page?q=1#f", "https://korrid.example.org/team", true},
      {"https://user:secret@korrid.example.org/", "https://korrid.example.org/", true},
      {"https://KORRID.Example.ORG/", "https://korrid.example.org/", true},
      {"https://korrid.example.org:443/", "https://korrid.example.org/", true},
      {"https://korrid.example.org/", "https://korrid.example.org:443/x", true},
      {"http://127.0.0.1:8080/a", "http://127.0.0.1:8080/", true},
      {"http://localhost:80/", "http://localhost/", true},
      {"http://[::1]:3000/", "http://[0:0::1]:3000/", true},
      {"http://0x7f.1/", "http://127.0.0.1/", true},
      // Another host, subdomain, port or scheme.
      {"https://evil.example.org/", "https://korrid.example.org/", false},
      {"https://sub.korrid.example.org/", "https://korrid.example.org/", false},
      {"https://korrid.example.org.evil.net/", "https://korrid.example.org/", false},
      {"https://korrid.example.org:8443/", "https://korrid.example.org/", false},
      {"http://korrid.example.org/", "https://korrid.example.org/", false},
      {"http://korrid.example.org:443/", "https://korrid.example.org/", false},
      {"wss://korrid.example.org/", "https://korrid.example.org/", false},
      {"http://127.0.0.1:8081/", "http://127.0.0.1:8080/", false},
      {"http://localhost:8080/", "http://127.0.0.1:8080/", false},
      // Default ports per scheme: ws shares 80, wss 443, ftp has 21.
      {"ws://h:80/", "ws://h/", true},
      {"wss://h:443/", "wss://h/", true},
      {"ftp://h:21/", "ftp://h/", true},
      {"ftp://h:2121/", "ftp://h/", false},
      // Other schemes have no default: absent equals absent, not a number.
      {"korrid://localhost/x", "korrid://localhost/", true},
      {"korrid://localhost:1/x", "korrid://localhost/", false},
      {"korrid://localhost:7/x", "korrid://localhost:7/", true},
      // Hosts: both absent match; one absent and one empty do not.
      {"mailto:someone@example.org", "mailto:x@korrid.example.org", true},
      {"file:///etc/passwd", "file:///home/", true},
      {"file:///etc/passwd", "https://korrid.example.org/", false},
      {"korrid:opaque", "korrid:///", false},
      {"korrid:///", "korrid:opaque", false},
      // Mail, files, scripts and other schemes off the server.
      {"mailto:someone@example.org", "https://korrid.example.org/", false},
      {"javascript:alert(1)", "https://korrid.example.org/", false},
      {"smb://share/x", "https://korrid.example.org/", false},
      {"korrid-test:open", "https://korrid.example.org/", false},
      // Local schemes, whatever else they hold.
      {"about:blank", "https://korrid.example.org/", true},
      {"about:srcdoc", "https://korrid.example.org/", true},
      {"data:text/html,<p>hi", "https://korrid.example.org/", true},
      {"blob:https://korrid.example.org/2c3b", "https://korrid.example.org/", true},
      {"blob:https://evil.example.org/2c3b", "https://korrid.example.org/", true},
      {"blob:null/1", "http://127.0.0.1:8080/", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_allowed_url(parsed(c.target), parsed(c.server)), c.allowed)
        << c.target << " against " << c.server;
}

TEST(IsAllowedUrl, LooksAtTheTargetsSchemeOnly) {
  // The local-scheme allowance is the target's: a server on "about" does
  // not let an https target in.
  EXPECT_FALSE(is_allowed_url(parsed("https://korrid.example.org/"), parsed("about:blank")));
  EXPECT_TRUE(is_allowed_url(parsed("about:blank"), parsed("https://korrid.example.org/")));
}

TEST(OpenExternal, HandsOverOnlyWebAndMailAddresses) {
  // Each of these would make the desktop open a local file, a share or a
  // program; none may reach it. (Accepted schemes are not called here: they
  // would start the test machine's browser.)
  for (const char* target : {"file:///etc/passwd", "smb://server/share", "javascript:alert(1)",
                             "korrid-test:launch", "ftp://example.org/", "data:text/html,x",
                             "about:blank", "ws://example.org/", "x-scheme-handler:y",
                             "vbscript:msgbox"})
    EXPECT_FALSE(open_external(parsed(target))) << target;
}

TEST(NavigationHook, ProceedsOnTheServerAndSaysWhatARefusalDoes) {
  auto hook = navigation_hook(parsed("https://korrid.example.org/"));
  auto allowed = hook(parsed("https://korrid.example.org/files"));
  EXPECT_TRUE(allowed.proceed);
  EXPECT_FALSE(allowed.on_refused);

  auto blank = hook(parsed("about:blank"));
  EXPECT_TRUE(blank.proceed);

  // The hook is asked for frames too, so it acts only through on_refused.
  auto refused = hook(parsed("file:///etc/passwd"));
  EXPECT_FALSE(refused.proceed);
  ASSERT_TRUE(refused.on_refused);
  refused.on_refused();  // dropped: a file address is never handed over
}

TEST(IsServerOrigin, SameSchemeHostAndEffectivePortOnly) {
  const auto server = parsed("https://korrid.example.org/app/");
  struct Case {
    const char* origin;
    bool ours;
  };
  const Case cases[] = {
      {"https://korrid.example.org", true},
      {"https://korrid.example.org:443", true},
      {"https://KORRID.example.org", true},
      {"http://korrid.example.org", false},
      {"https://korrid.example.org:8443", false},
      {"https://sub.korrid.example.org", false},
      {"https://example.org", false},
      {"null", false},  // an opaque origin: a data: or sandboxed frame
      {"", false},
      {"data:text/html,x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_server_origin(c.origin, server), c.ours) << c.origin;
}

shell::UserActivation gesture(std::uint64_t id, std::optional<std::string> origin) {
  return {.id = id, .origin = std::move(origin), .engine_gesture = true, .since = {}};
}

shell::UserActivation press_ago(std::uint64_t id, std::chrono::milliseconds since) {
  return {.id = id, .origin = "http://127.0.0.1:8080", .engine_gesture = false, .since = since};
}

TEST(DecideNewWindow, OnePerActivationAndWindowsForTheServersPageOnly) {
  const auto server = parsed("http://127.0.0.1:8080/");
  using enum NewWindowOutcome;
  const std::optional<std::string> ours = "http://127.0.0.1:8080", other = "http://127.0.0.1:9090",
                                   opaque = "null", unknown = std::nullopt;
  struct Request {
    const char* target;
    std::optional<shell::UserActivation> activation;
    NewWindowOutcome outcome;
  };
  struct Case {
    const char* name;
    std::vector<Request> requests;  // made in order, one window's ledger
  };
  const Case cases[] = {
      {"the server's page, a click each",
       {{"http://127.0.0.1:8080/doc", gesture(1, ours), OpenWindow},
        {"data:text/html,<p>x", gesture(2, ours), OpenWindow},
        {"about:blank", gesture(3, ours), OpenWindow},
        {"https://elsewhere.example/", gesture(4, ours), HandToDefault},
        {"file:///etc/passwd", gesture(5, ours), HandToDefault}}},
      {"a hundred requests of one click",
       {{"http://127.0.0.1:8080/a", gesture(7, ours), OpenWindow},
        {"http://127.0.0.1:8080/b", gesture(7, ours), Nothing},
        {"https://elsewhere.example/", gesture(7, ours), Nothing},
        {"http://127.0.0.1:8080/c", gesture(8, ours), OpenWindow}}},
      // The click's own asynchronous work: the engine no longer calls it a
      // gesture, the press is recent.
      {"after the click's fetch",
       {{"http://127.0.0.1:8080/a", press_ago(1, std::chrono::milliseconds(100)), OpenWindow},
        {"http://127.0.0.1:8080/b", press_ago(1, std::chrono::milliseconds(200)), Nothing}}},
      {"long after the press",
       {{"http://127.0.0.1:8080/a", press_ago(1, std::chrono::milliseconds(5001)), Nothing},
        {"https://elsewhere.example/", press_ago(1, std::chrono::milliseconds(6000)), Nothing},
        {"http://127.0.0.1:8080/b", press_ago(2, std::chrono::milliseconds(4999)), OpenWindow}}},
      {"no activation at all",
       {{"http://127.0.0.1:8080/a", std::nullopt, Nothing},
        {"https://elsewhere.example/", std::nullopt, Nothing},
        // ...and it uses up nothing.
        {"http://127.0.0.1:8080/b", gesture(1, ours), OpenWindow}}},
      {"a frame of another origin",
       {{"data:text/html,<h1>Sign in again", gesture(1, other), Nothing},
        {"http://127.0.0.1:8080/", gesture(2, other), HandToDefault},
        {"https://elsewhere.example/", gesture(3, other), HandToDefault},
        {"mailto:a@example.org", gesture(4, other), HandToDefault},
        {"about:blank", gesture(5, other), Nothing},
        {"blob:http://127.0.0.1:9090/x", gesture(6, other), Nothing}}},
      {"an opaque or unknown frame",
       {{"data:text/html,x", gesture(1, opaque), Nothing},
        {"http://127.0.0.1:8080/", gesture(2, unknown), HandToDefault},
        {"data:text/html,x", gesture(3, unknown), Nothing}}},
  };
  for (const auto& c : cases) {
    ActivationLedger ledger;
    for (std::size_t i = 0; i < c.requests.size(); ++i) {
      const auto& r = c.requests[i];
      EXPECT_EQ(decide_new_window(parsed(r.target), server, r.activation, ledger), r.outcome)
          << c.name << ", request " << i << ": " << r.target;
    }
  }
}

}  // namespace
}  // namespace korrid::app

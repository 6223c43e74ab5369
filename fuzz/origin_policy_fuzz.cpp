// Fuzzes the origin policy's decisions on the addresses the engine hands
// over: every one the URL parser reads, absolute or against the server.
//
// The desktop's default handler is the one part stood in for: this target
// defines platform::open_with_default_handler, which records what would have
// been handed to the desktop instead of launching a program. For every
// input and each of a few servers:
//  - the navigation hook decides every address: it proceeds exactly when the
//    address is the server's origin (same scheme, host and effective port)
//    or about:, data: or blob:; a refused address goes to the desktop
//    exactly when it is http, https or mailto, and as its href;
//  - a request for a window without an activation, or with one already
//    used, gets nothing; with one, a window only from the server's own page
//    and for an allowed address; whatever is handed to the desktop is
//    http, https or mailto;
//  - nothing outside http, https and mailto ever reaches the desktop.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/origin_policy.h"
#include "platform/open_external.h"
#include "promise.h"
#include "url/url.h"

namespace {

std::vector<std::string> handed_to_desktop;

}  // namespace

namespace korrid::platform {

Result<void> open_with_default_handler(std::string_view url) {
  handed_to_desktop.emplace_back(url);
  return {};
}

}  // namespace korrid::platform

namespace {

using korrid::fuzz::promise;
namespace app = korrid::app;
using url::Url;

bool is_external_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

bool same_origin(const Url& a, const Url& b) {
  return a.scheme() == b.scheme() && a.has_host() == b.has_host() && (!a.has_host() || a.host() == b.host()) &&
         a.port_or_default() == b.port_or_default();
}

std::string take_handed() {
  promise(handed_to_desktop.size() <= 1, "one decision hands at most one address to the desktop");
  std::string href = handed_to_desktop.empty() ? "" : handed_to_desktop.front();
  handed_to_desktop.clear();
  if (!href.empty()) {
    auto parsed = url::parse(href);
    promise(parsed && is_external_scheme(parsed->scheme()), "only http, https and mailto reach the desktop",
            {href});
  }
  return href;
}

void check_navigation(const Url& target, const Url& server) {
  bool allowed = same_origin(target, server) || target.scheme() == "about" || target.scheme() == "data" ||
                 target.scheme() == "blob";
  promise(app::is_allowed_url(target, server) == allowed, "is_allowed_url is the server's origin or a local scheme",
          {target.href(), server.href()});
  auto decision = app::navigation_hook(server)(target);
  promise(decision.proceed == allowed, "a navigation proceeds exactly when allowed", {target.href(), server.href()});
  if (decision.proceed) {
    promise(!decision.on_refused, "an allowed navigation has nothing to do on refusal", {target.href()});
    return;
  }
  promise(static_cast<bool>(decision.on_refused), "a refused navigation says what becomes of it", {target.href()});
  decision.on_refused();
  std::string handed = take_handed();
  promise(handed == (is_external_scheme(target.scheme()) ? target.href() : ""),
          "a refused address goes to the desktop exactly when it is http, https or mailto",
          {target.href(), handed});
}

void check_new_window(const Url& target, const Url& server, std::uint8_t flags, std::string_view origin_text) {
  using Outcome = app::NewWindowOutcome;
  app::ActivationLedger ledger;
  std::optional<korrid::shell::UserActivation> activation;
  if (flags & 1) {
    activation = korrid::shell::UserActivation{};
    activation->id = flags >> 4;
    activation->engine_gesture = flags & 2;
    activation->since = std::chrono::seconds((flags & 4) ? 6 : 1);
    if (flags & 8) activation->origin = (flags & 0x80) ? server.origin() : std::string(origin_text);
  }
  auto outcome = app::decide_new_window(target, server, activation, ledger);
  bool usable = activation && (activation->engine_gesture || activation->since <= app::kTransientActivation);
  if (!usable) {
    promise(outcome == Outcome::Nothing, "a request without a usable activation gets nothing", {target.href()});
    return;
  }
  bool from_server = activation->origin && app::is_server_origin(*activation->origin, server);
  if (outcome == Outcome::OpenWindow)
    promise(from_server && app::is_allowed_url(target, server),
            "a window only for the server's own page and an allowed address", {target.href()});
  if (!from_server)
    promise(outcome == (is_external_scheme(target.scheme()) ? Outcome::HandToDefault : Outcome::Nothing),
            "another origin's request goes to the desktop when it can, else nowhere", {target.href()});
  if (outcome == Outcome::HandToDefault) {
    auto opened = app::open_external(target);
    std::string handed = take_handed();
    promise(opened.has_value() == is_external_scheme(target.scheme()) &&
                handed == (opened ? target.href() : ""),
            "a hand-over opens http, https and mailto and refuses the rest", {target.href(), handed});
  }
  // The same activation does not serve twice.
  promise(app::decide_new_window(target, server, activation, ledger) == Outcome::Nothing,
          "an activation serves one request", {target.href()});
}

const std::vector<Url>& servers() {
  static const std::vector<Url> list = {
      *url::parse("https://korrid.tarnowell.com"),
      *url::parse("http://localhost:8080/app/"),
      *url::parse("https://127.0.0.1/"),
  };
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  korrid::fuzz::Bytes input(data, size);
  std::uint8_t flags = input.byte();
  std::string_view text = input.rest();
  for (const auto& server : servers()) {
    for (auto target : {url::parse(text), url::parse(text, &server)}) {
      if (!target) continue;
      check_navigation(*target, server);
      check_new_window(*target, server, flags, text);
    }
  }
  return 0;
}

#include "app/origin_policy.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "app/window_setup.h"
#include "platform/open_external.h"

namespace korrid::app {

namespace {

// Numbers of the windows opened on the page's request: w1, w2, ...; a number
// is used up even when its window cannot be built.
std::atomic<std::uint64_t> window_counter{1};

// No host and an empty one are told apart, as the parser does.
bool same_host(const url::Url& a, const url::Url& b) {
  if (a.has_host() != b.has_host()) return false;
  return !a.has_host() || a.host() == b.host();
}

// The same scheme, host and port, an absent port standing for the scheme's
// default: the rule of a tuple origin.
bool same_origin(const url::Url& a, const url::Url& b) {
  return a.scheme() == b.scheme() && same_host(a, b) && a.port_or_default() == b.port_or_default();
}

}  // namespace

bool is_allowed_url(const url::Url& target, const url::Url& server) {
  if (same_origin(target, server)) return true;
  std::string_view scheme = target.scheme();
  return scheme == "about" || scheme == "data" || scheme == "blob";
}

bool is_server_origin(std::string_view origin, const url::Url& server) {
  auto parsed = url::parse(origin);
  if (!parsed || !parsed->has_host()) return false;
  return same_origin(*parsed, server);
}

NewWindowOutcome decide_new_window(const url::Url& target, const url::Url& server,
                                   const std::optional<shell::UserActivation>& activation,
                                   ActivationLedger& ledger) {
  if (!activation || ledger.last_used == activation->id) return NewWindowOutcome::Nothing;
  if (!activation->engine_gesture && activation->since > kTransientActivation)
    return NewWindowOutcome::Nothing;
  ledger.last_used = activation->id;
  bool from_server = activation->origin && is_server_origin(*activation->origin, server);
  if (from_server && is_allowed_url(target, server)) return NewWindowOutcome::OpenWindow;
  std::string_view scheme = target.scheme();
  if (from_server || scheme == "http" || scheme == "https" || scheme == "mailto")
    return NewWindowOutcome::HandToDefault;
  return NewWindowOutcome::Nothing;
}

Result<void> open_external(const url::Url& target) {
  std::string_view scheme = target.scheme();
  if (scheme != "http" && scheme != "https" && scheme != "mailto")
    return fail("not handed to the desktop: " + std::string(scheme) + " address");
  return platform::open_with_default_handler(target.href());
}

shell::NewWindowResponse open_in_new_window(shell::AppHandle app, std::string requester,
                                            const shell::NewWindowRequest& request) {
  std::uint64_t number = window_counter.fetch_add(1);
  // Appended, not "literal" + temporary: GCC 12 at -O3 warns falsely there
  // (-Wrestrict inside std::string's operator+, GCC bug 105651).
  std::string label = "w";
  label += std::to_string(number);
  if (create_app_window(app, label, request.target(), &request))
    if (auto window = app.get_window(label)) return shell::NewWindowResponse::create(*window);
  // Later: the engine is still asking the requesting window for its answer.
  app.spawn([app, requester = std::move(requester), target = request.target()] {
    if (auto window = app.get_window(requester)) (void)window->navigate(target);
  });
  return shell::NewWindowResponse::deny();
}

shell::NavigationHook navigation_hook(url::Url server) {
  return [server = std::move(server)](const url::Url& target) -> shell::NavigationDecision {
    if (is_allowed_url(target, server)) return {.proceed = true, .on_refused = {}};
    return {.proceed = false, .on_refused = [target] { (void)open_external(target); }};
  };
}

shell::NewWindowHook new_window_hook(shell::AppHandle app, url::Url server, std::string label) {
  // The window is built at once, inside the request: the page's
  // window.open() returns it, and the page goes on to point it somewhere
  // after its own asynchronous work, as web applications do.
  return [app = std::move(app), server = std::move(server), label = std::move(label),
          ledger = std::make_shared<ActivationLedger>()](const shell::NewWindowRequest& request) {
    switch (decide_new_window(request.target(), server, request.activation(), *ledger)) {
      case NewWindowOutcome::OpenWindow:
        return open_in_new_window(app, label, request);
      case NewWindowOutcome::HandToDefault:
        (void)open_external(request.target());
        break;
      case NewWindowOutcome::Nothing:
        break;
    }
    return shell::NewWindowResponse::deny();
  };
}

}  // namespace korrid::app

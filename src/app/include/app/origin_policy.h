// What the page may navigate to and open: the window stays on the server's
// origin, every other address goes to the user's default handler.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/app.h"
#include "shell/window.h"
#include "url/url.h"

namespace korrid::app {

// The one test of belonging to the server: same scheme, host and effective
// port; else a local scheme (about, data, blob). Not symmetric: the scheme
// allowance looks at `target` only.
bool is_allowed_url(const url::Url& target, const url::Url& server);

// Whether `origin`, a serialised origin as a page reports it, is the
// server's own: same scheme, host and effective port. An opaque origin
// ("null") is nobody's.
bool is_server_origin(std::string_view origin, const url::Url& server);

// What becomes of a page's request for a window of its own.
enum class NewWindowOutcome {
  OpenWindow,     // an application window w(n) takes the target
  HandToDefault,  // the target goes to the default handler
  Nothing,        // refused silently, as browsers' popup blockers do
};

// How long after a click or key press a request still counts as made
// within it, as browsers' transient activation has it: long enough for
// the click's own asynchronous work (a fetch, a timer).
inline constexpr std::chrono::seconds kTransientActivation{5};

// The activations a window has already let a request use.
struct ActivationLedger {
  std::optional<std::uint64_t> last_used;
};

// One request per user activation (one the engine says the request is
// part of, or a press no longer ago than kTransientActivation), none
// without one. Application windows
// are for the server's own page only: a request from a frame of another
// origin (or one whose origin is unknown) never gets one, its target goes
// to the default handler when that is for one (http, https, mailto).
// From the server's page, `is_allowed_url` decides between a window and
// the default handler.
NewWindowOutcome decide_new_window(const url::Url& target, const url::Url& server,
                                   const std::optional<shell::UserActivation>& activation,
                                   ActivationLedger& ledger);

// Hands `target` to the default handler for its scheme. Only http, https and
// mailto are handed over; anything else (file, smb, javascript, custom
// schemes) fails without reaching the desktop, so that no page can make it
// open local files or launch programs.
Result<void> open_external(const url::Url& target);

// Builds the next window w(n) for the page's request and answers create
// with it; when that fails, answers deny and the requesting window
// navigates to the target instead, if it still exists.
shell::NewWindowResponse open_in_new_window(shell::AppHandle app, std::string requester,
                                            const shell::NewWindowRequest& request);

shell::NavigationHook navigation_hook(url::Url server);
shell::NewWindowHook new_window_hook(shell::AppHandle app, url::Url server, std::string label);

}  // namespace korrid::app

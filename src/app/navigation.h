// What the page may navigate to and open: the window stays on the server's
// origin, every other address goes to the user's default handler.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "base/result.h"
#include "shell/app.h"
#include "shell/window.h"
#include "url/url.h"

namespace korrid::app {

// The one test of belonging to the server: same scheme, host and effective
// port; else a local scheme (about, data, blob). Not symmetric: the scheme
// allowance looks at `target` only.
bool is_allowed_url(const url::Url& target, const url::Url& server);

// Hands `target` to the default handler for its scheme. Only http, https and
// mailto are handed over; anything else (file, smb, javascript, custom
// schemes) fails without reaching the desktop, so that no page can make it
// open local files or launch programs.
Result<void> open_external(const url::Url& target);

// Numbers of the windows opened on the page's request: w1, w2, ...; a number
// is used up even when its window cannot be built.
inline std::atomic<std::uint64_t> window_counter{1};

// Builds the next window w(n) for the page's request and answers create
// with it; when that fails, answers deny and the requesting window
// navigates to the target instead, if it still exists.
shell::NewWindowResponse open_in_new_window(shell::AppHandle app, std::string requester,
                                            const shell::NewWindowRequest& request);

shell::NavigationHook navigation_hook(url::Url server);
shell::NewWindowHook new_window_hook(shell::AppHandle app, url::Url server, std::string label);

}  // namespace korrid::app

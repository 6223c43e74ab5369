// A window whose web process ended (crash, memory limit, killed) loads its
// page again once; one that ends again soon after is not restarted in a
// loop but shows a local page that says so, with a way to try again. A
// window whose server cannot be reached shows a local page that says so,
// with the same way.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "shell/window.h"
#include "url/url.h"

namespace korrid::app {

// A second end within this time of the one before shows the stopped page.
inline constexpr std::chrono::seconds kQuickRepeat{30};
// A process that has not answered for this long (from its first report)
// counts as ended: the page is lost to the user either way, and a long
// piece of work in the page gets this much time to finish.
inline constexpr std::chrono::seconds kHangLimit{20};
// Reports further apart than this belong to separate hangs.
inline constexpr std::chrono::seconds kHangReportGap{15};

// One window's memory of its web process's ends.
class PageRecovery {
 public:
  shell::AfterWebProcessEnded on_ended(const shell::WebProcessEnded& event);

 private:
  std::optional<std::chrono::steady_clock::time_point> last_end_;
  std::optional<std::chrono::steady_clock::time_point> hang_since_, hang_reported_;
};

// The texts of the application's own pages.
inline constexpr std::string_view kTryAgain = "Try again";
inline constexpr std::string_view kStoppedHeading = "This page stopped working";
inline constexpr std::string_view kStoppedText = "It ended unexpectedly twice in a short time.";
inline constexpr std::string_view kUnreachableHeading = "Cannot reach Korrid";
// After "<display name> could not reach <host>. ".
inline constexpr std::string_view kUnreachableAdvice = "Check your connection, then try again.";

// The stopped page: its "Try again" is a plain link to `address`, so it
// needs nothing of the application; the navigation policy judges it as any
// other link.
std::string stopped_page(const url::Url& address);

// The page a window shows when the server could not be reached, with the
// same "Try again" link to `address`. Nothing tries again by itself: the
// page comes back when the user asks.
std::string unreachable_page(const url::Url& address);

// Whether a failed load of the window's own is the server that could not
// be reached, against `server`, the window's copy of the server address.
bool shows_unreachable_page(const shell::LoadFailed& failed, const url::Url& server);

// A window's hook for its failed loads.
shell::LoadFailedHook load_failed_hook(url::Url server);

// A hook with a memory of its own, for one window.
shell::WebProcessHook web_process_hook();

}  // namespace korrid::app

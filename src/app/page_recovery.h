// A window whose web process ended (crash, memory limit, killed) loads its
// page again once; one that ends again soon after is not restarted in a
// loop but shows a local page that says so, with a way to try again.
#pragma once

#include <chrono>
#include <optional>
#include <string>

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

// The stopped page: its "Try again" is a plain link to `address`, so it
// needs nothing of the application; the navigation policy judges it as any
// other link.
std::string stopped_page(const url::Url& address);

// A hook with a memory of its own, for one window.
shell::WebProcessHook web_process_hook();

}  // namespace korrid::app

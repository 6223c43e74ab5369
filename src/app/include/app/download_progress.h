// Downloads under way, shown on the application's launcher entry: how many
// run, and how far they have come together.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/launcher_entry.h"
#include "shell/app.h"
#include "shell/window.h"

namespace korrid::app {

struct DownloadAmount {
  std::uint64_t received = 0;
  std::optional<std::uint64_t> expected;
};

// The badge for the downloads under way, by id. The progress is the bytes
// received of the bytes announced, over the downloads whose size is known,
// so that a large download weighs as much as it takes; it is shown only
// when some size is known, the count whenever one runs, and nothing when
// none does.
platform::LauncherBadge launcher_badge(const std::map<std::uint64_t, DownloadAmount>& running);

// One per application, in its shared state from the moment the service is
// set up; every window's downloads report to it.
class DownloadsUnderWay {
 public:
  explicit DownloadsUnderWay(std::unique_ptr<platform::LauncherEntry> entry)
      : entry_(std::move(entry)) {}
  void report(const shell::DownloadProgress& progress);

 private:
  std::map<std::uint64_t, DownloadAmount> running_;
  std::unique_ptr<platform::LauncherEntry> entry_;
};

std::unique_ptr<shell::Service> download_progress_service();

// The hook each window hands its downloads' progress to.
shell::DownloadProgressHook download_progress_hook(const shell::AppHandle& app);

}  // namespace korrid::app

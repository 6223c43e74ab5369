/*
 * Tracks the downloads under way and turns them into the launcher entry's badge. The service puts
 * one DownloadsUnderWay into the application's shared state. Each window's hook then reports
 * progress to that one object, and every report redraws the badge from the whole map.
 */
#include "app/download_progress.h"

#include <algorithm>
#include <string>

#include "app/product.h"

namespace korrid::app {

platform::LauncherBadge launcher_badge(const std::map<std::uint64_t, DownloadAmount>& running) {
  platform::LauncherBadge badge;
  // With no downloads, the default badge is returned, which shows nothing.
  if (running.empty()) return badge;
  badge.count = static_cast<std::int64_t>(running.size());
  badge.count_visible = true;
  std::uint64_t received = 0, expected = 0;
  for (const auto& [id, amount] : running) {
    // Downloads of unknown or zero size add to the count but not to the progress.
    if (!amount.expected || *amount.expected == 0) continue;
    // A body that came decoded can outgrow the size announced for it.
    received += std::min(amount.received, *amount.expected);
    expected += *amount.expected;
  }
  if (expected > 0) {
    // For example, 50 of 100 bytes plus 300 of 100 (capped to 100) gives 150 / 200 = 0.75.
    badge.progress = static_cast<double>(received) / static_cast<double>(expected);
    badge.progress_visible = true;
  }
  return badge;
}

void DownloadsUnderWay::report(const shell::DownloadProgress& progress) {
  // An ended download leaves the map; erasing an id that is not there does nothing.
  if (progress.ended)
    running_.erase(progress.id);
  else
    running_[progress.id] = DownloadAmount{progress.received, progress.expected};
  // The badge is redrawn on every report, end included, so the last end clears it.
  entry_->show(launcher_badge(running_));
}

namespace {

constexpr std::string_view kDownloadProgressServiceName = "download-progress";

class DownloadProgressService final : public shell::Service {
 public:
  std::string_view name() const override { return kDownloadProgressServiceName; }
  Result<void> initialize(shell::AppHandle& app) override {
    // The launcher entry is opened once, here; hooks made after this setup all reach this same
    // state.
    app.manage(std::make_shared<DownloadsUnderWay>(platform::open_launcher_entry(kApplicationId)));
    return {};
  }
};

}  // namespace

std::unique_ptr<shell::Service> download_progress_service() {
  return std::make_unique<DownloadProgressService>();
}

shell::DownloadProgressHook download_progress_hook(const shell::AppHandle& app) {
  // The state lives as long as the application; every window shares it.
  return [&downloads = app.state<DownloadsUnderWay>()](const shell::DownloadProgress& progress) {
    downloads.report(progress);
  };
}

}  // namespace korrid::app

// The application's entry in the desktop's launcher, dock or task manager,
// and what it shows beside the icon.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace korrid::platform {

struct LauncherBadge {
  std::int64_t count = 0;
  bool count_visible = false;
  double progress = 0;  // 0 to 1
  bool progress_visible = false;

  bool operator==(const LauncherBadge&) const = default;
};

// Lives as long as the application shows anything on its entry.
class LauncherEntry {
 public:
  virtual ~LauncherEntry() = default;
  // The entry shows `badge` from now on. Sent only while the desktop has
  // something that shows it, and no more often than a launcher can usefully
  // redraw: a badge that changes many times a second is sent at its latest.
  virtual void show(const LauncherBadge& badge) = 0;
};

// The entry of the application whose desktop entry is named after
// `application_id`. Never fails: where nothing shows badges, it shows none.
std::unique_ptr<LauncherEntry> open_launcher_entry(std::string_view application_id);

}  // namespace korrid::platform

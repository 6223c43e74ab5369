// Windows shows progress on the taskbar button of a window
// (ITaskbarList3::SetProgressValue), not on an application-wide entry, and
// the Windows window shell has no windows yet: the entry shows nothing.
#include "platform/launcher_entry.h"

namespace korrid::platform {

namespace {

class TaskbarEntry final : public LauncherEntry {
 public:
  void show(const LauncherBadge&) override {}
};

}  // namespace

std::unique_ptr<LauncherEntry> open_launcher_entry(std::string_view) {
  return std::make_unique<TaskbarEntry>();
}

}  // namespace korrid::platform

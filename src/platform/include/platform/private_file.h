// Files that other processes of this user read by path: the tray host reads
// the tray's icon, a notification server a notification's icon. On
// freedesktop desktops only; Windows hands icons over as handles.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace korrid::platform {

// Writes `bytes` as the file `name` (mode 0600; one that is there already is
// replaced in one step) in `folder`, a folder that only this user can reach
// (the instance guard's: $XDG_RUNTIME_DIR/<folder>, see runtime_folder.h),
// and returns the file's path.
Result<std::filesystem::path> write_private_file(std::string_view folder, std::string_view name,
                                                 std::string_view bytes);

}  // namespace korrid::platform

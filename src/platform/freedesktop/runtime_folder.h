// A folder that only this user can reach, for the instance guard's locks
// and socket and for files handed to other processes of the same user (the
// tray host reads the tray icon from it).
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"

namespace korrid::platform {

struct PrivateFolder {
  std::filesystem::path path;
  UniqueFd fd;  // the folder itself; work relative to it (openat) where possible
};

// `name` inside $XDG_RUNTIME_DIR, created with mode 0700 when absent. When
// XDG_RUNTIME_DIR is unset or not a folder of this user with mode 0700, the
// folder is "<name>-<uid>" in the system's temporary folder instead. Fails
// when the folder is a symbolic link, not a folder, belongs to another user
// or is open to others.
Result<PrivateFolder> private_runtime_folder(std::string_view name);

}  // namespace korrid::platform

// Per-user folders the application reads and writes. Each lookup asks the
// system afresh: users move their folders while the application runs.
#pragma once

#include <filesystem>
#include <optional>

namespace korrid::platform {

// Where per-user settings live: the roaming application-data folder on
// Windows, the XDG config home on freedesktop systems. None when it cannot
// be determined.
std::optional<std::filesystem::path> config_folder();

// Where the application keeps what it remembers between runs (not
// settings): the local application-data folder on Windows, the XDG state
// home on freedesktop systems. None when it cannot be determined.
std::optional<std::filesystem::path> state_folder();

// The user's Downloads folder, wherever the user has moved it.
std::optional<std::filesystem::path> downloads_folder();

// The user's home or profile folder.
std::optional<std::filesystem::path> profile_folder();

// The system's folder for temporary files.
std::optional<std::filesystem::path> temp_folder();

}  // namespace korrid::platform

// The XDG user-dirs file (user-dirs.dirs), read the way xdg-user-dirs writes it.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace korrid::platform {

// The folder that `key` (e.g. "XDG_DOWNLOAD_DIR") names in the text of a
// user-dirs.dirs file: a line KEY="$HOME/sub" or KEY="/absolute", shell
// quoting with \" \\ \$ and \` escapes. None when the key is absent or its
// value is neither form. The last line for a key wins, as in the shell.
std::optional<std::filesystem::path> user_dir_from_text(std::string_view text,
                                                        std::string_view key,
                                                        const std::filesystem::path& home);

}  // namespace korrid::platform

// The XDG user-dirs file (user-dirs.dirs), read the way xdg-user-dirs writes it.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace korrid::platform {

// The folder that `key` (e.g. "XDG_DOWNLOAD_DIR") names in the text of a
// user-dirs.dirs file: a line KEY="$HOME/sub" or KEY="/absolute", shell
// quoting with \" \\ \$ and \` escapes. "$HOME" counts only as written, not
// escaped ("\$HOME/x" is a relative path). The result is `home` itself, `home`
// joined with a relative path, or an absolute path, and holds no NUL. None
// when the key is absent or no line for it names a folder: a relative value,
// an unclosed quote, text after the closing quote, or a NUL in the value. The
// last line for a key that names a folder wins.
std::optional<std::filesystem::path> user_dir_from_text(std::string_view text,
                                                        std::string_view key,
                                                        const std::filesystem::path& home);

}  // namespace korrid::platform

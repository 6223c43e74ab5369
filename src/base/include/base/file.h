#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace korrid {

// The whole content of a regular file of at most `limit` bytes; none when it
// cannot be opened or read (a folder, a device that never ends, no access),
// or is larger. Never throws.
std::optional<std::string> read_small_file(const std::filesystem::path& path,
                                           std::size_t limit = 1 << 20);

// Replaces the file at `path` with `bytes` in one step: readers see the old
// content or the new, never a part (written under another name in the same
// folder, flushed, then renamed over it). The folder is made when missing.
Result<void> replace_file_contents(const std::filesystem::path& path, std::string_view bytes);

}  // namespace korrid

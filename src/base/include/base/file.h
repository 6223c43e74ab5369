#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace korrid {

// The whole content of a regular file of at most `limit` bytes; none when it
// cannot be opened or read (a folder, a device that never ends, no access),
// or is larger. Never throws.
std::optional<std::string> read_small_file(const std::filesystem::path& path,
                                           std::size_t limit = 1 << 20);

}  // namespace korrid

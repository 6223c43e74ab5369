// Small files the application rewrites whole, such as what it remembers
// between runs.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace korrid::platform {

// Writes `bytes` as the whole content of the file at `path`, making its
// folder when missing. Another reader, or the next start after a crash,
// finds the old content or the new one, never a part of either.
Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace korrid::platform

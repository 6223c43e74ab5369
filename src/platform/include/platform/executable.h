#pragma once

#include <filesystem>

#include "base/result.h"

namespace korrid::platform {

// The full path of the running program's own executable file.
Result<std::filesystem::path> executable_path();

}  // namespace korrid::platform

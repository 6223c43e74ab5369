#pragma once

#include <optional>
#include <vector>

#include "platform/image.h"

namespace korrid::platform {

// The application's icon from the executable's own resources: on Windows the
// image of icon group 32512 at the system's large-icon size, elsewhere every
// size embedded in the executable, smallest first. None when the executable
// carries no icon or it cannot be decoded.
std::optional<std::vector<Image>> load_default_window_icon();

}  // namespace korrid::platform

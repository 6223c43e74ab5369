#pragma once

#include <span>

#include "base/embedded.h"

namespace korrid::platform {

// The PNG images of the application icon compiled into the executable,
// smallest first; empty in a build without them. Defined by the build.
std::span<const EmbeddedFile> embedded_icon_pngs();

}  // namespace korrid::platform

#pragma once

#include <span>

#include "base/embedded.h"

namespace korrid::app {

// The files of ui/, Brotli-compressed by the build, by their path at the
// application's own origin. Defined by the build.
std::span<const EmbeddedFile> embedded_ui_files();

}  // namespace korrid::app

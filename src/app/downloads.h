// Downloads go straight to the Downloads folder, announced when saved.
#pragma once

#include "shell/window.h"

namespace korrid::app {

shell::DownloadHook download_hook();

}  // namespace korrid::app

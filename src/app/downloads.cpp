/*
 * Every download is allowed: the hook accepts it for any window.
 */
#include "app/downloads.h"

namespace korrid::app {

shell::DownloadHook download_hook() {
  return [](shell::Window&, auto) { return true; };
}

}  // namespace korrid::app

#include "shell/gtk/runtime.h"

namespace korrid::shell::gtk {

void install_download_handling(Runtime&) {}

}  // namespace korrid::shell::gtk

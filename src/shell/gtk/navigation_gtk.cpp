#include "shell/gtk/runtime.h"

namespace korrid::shell::gtk {

void install_navigation_hooks(Runtime&, WindowEntry&) {}

}  // namespace korrid::shell::gtk

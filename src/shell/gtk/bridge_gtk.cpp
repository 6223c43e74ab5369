#include "shell/gtk/runtime.h"

namespace korrid::shell::gtk {

void install_page_bridge(Runtime&, WindowEntry&, WebKitUserContentManager*) {}

}  // namespace korrid::shell::gtk

#include "shell/gtk/runtime.h"
#include "shell/single_instance.h"

namespace korrid::shell {

// Window::set_focus presents with this token and clears it.
void set_pending_activation_token(AppHandle& app, std::string token) {
  app.runtime().pending_activation_token = std::move(token);
}

}  // namespace korrid::shell

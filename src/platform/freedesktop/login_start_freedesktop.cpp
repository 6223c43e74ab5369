/*
 * On freedesktop systems the login-start entry always reads as off, and writing it does nothing.
 */
#include "platform/login_start.h"

namespace korrid::platform {

bool login_start_entry_enabled(const LoginStartEntry&) { return false; }
void write_login_start_entry(const LoginStartEntry&, bool) {}

}  // namespace korrid::platform

// Start at login: the desktop's per-user autostart entry for this
// application, read and written afresh on every call.
#pragma once

namespace korrid::app {

// True when the entry exists and is switched on. Never fails: any error reads as off.
bool is_login_start_enabled();

// Writes the entry (this executable with kHiddenSwitch) or removes it. Every
// error is dropped.
void set_login_start(bool enabled);

}  // namespace korrid::app

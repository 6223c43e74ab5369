// The per-user entry that makes the desktop start the application at login.
#pragma once

#include <string>
#include <vector>

namespace korrid::platform {

struct LoginStartEntry {
  std::string display_name;    // the Run value's name on Windows; Name= elsewhere
  std::string application_id;  // the autostart file's name elsewhere
  // What the desktop starts this executable with at login, each one
  // argument whatever it holds.
  std::vector<std::string> arguments;
};

// True when the entry exists and reads as switched on. Every error reads as off.
bool login_start_entry_enabled(const LoginStartEntry& entry);

// Writes the entry (starting this executable with the entry's arguments) or
// removes it. Every error is dropped: the entry is then left as it was, and
// so it is when an argument cannot be written into an entry (not UTF-8).
void write_login_start_entry(const LoginStartEntry& entry, bool enabled);

}  // namespace korrid::platform

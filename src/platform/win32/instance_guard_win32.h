// How launches of one application find each other on Windows.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace korrid::platform::win32 {

// Per application identifier and user, within the Terminal Services session
// (`Local\` for the mutex; pipes have no session namespace of their own, so
// the session id is part of the pipe's name).
struct InstanceNames {
  std::wstring mutex;
  std::wstring pipe;
};
Result<InstanceNames> instance_names(std::string_view application_id);

// The user of the running process, as a SID in binary form.
Result<std::vector<BYTE>> current_user_sid();

// A security descriptor that gives the current user, and nobody else, full
// access, with that user as the owner (elevated tokens would otherwise make
// the Administrators group the owner), in SDDL.
Result<std::wstring> owner_only_sddl();

// The pipe of a running instance as the guard creates it, and what a second
// launch waits for at most.
inline constexpr DWORD kHandOverTimeoutMs = 10'000;

}  // namespace korrid::platform::win32

// Win32 failures (LSTATUS, HRESULT, GetLastError) as the error values of the
// rest of the program.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "base/result.h"

namespace korrid::platform::win32 {

// The system's message for a Win32 error code, with the code:
// "Access is denied. (os error 5)".
std::string system_message(DWORD code);

// "<what>: <system message>".
Error win32_error(std::string_view what, DWORD code);
Error last_error(std::string_view what);
Error hresult_error(std::string_view what, HRESULT result);

}  // namespace korrid::platform::win32

#pragma once

#include <windows.h>

#include <string>

#include "base/result.h"

namespace korrid::platform::win32 {

// The file name of a loaded module (the running executable for none), as
// the system reports it: any length, not necessarily well-formed UTF-16.
Result<std::wstring> module_file_name(HMODULE module = nullptr);

}  // namespace korrid::platform::win32

#include "platform/executable.h"

#include <vector>

#include "platform/win32/error_win32.h"
#include "win32/module_win32.h"

namespace korrid::platform {

namespace win32 {

Result<std::wstring> module_file_name(HMODULE module) {
  // Paths may exceed MAX_PATH where long paths are enabled; the call
  // truncates silently (and fills the whole buffer) when it is too small.
  constexpr std::size_t kLongest = 32768;
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD length = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::unexpected(last_error("GetModuleFileNameW"));
    if (length < buffer.size()) return std::wstring(buffer.data(), length);
    if (buffer.size() >= kLongest)
      return std::unexpected(win32_error("GetModuleFileNameW", ERROR_INSUFFICIENT_BUFFER));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace win32

Result<std::filesystem::path> executable_path() {
  auto name = win32::module_file_name();
  if (!name) return std::unexpected(name.error());
  return std::filesystem::path(std::move(*name));
}

}  // namespace korrid::platform

#include "platform/environment.h"

#include <windows.h>

#include <vector>

#include "platform/win32/text_win32.h"

namespace korrid::platform {

std::optional<std::string> environment_variable(std::string_view name) {
  auto wide_name = win32::utf16_from_utf8(name);
  if (!wide_name || wide_name->empty() || wide_name->find(L'\0') != std::wstring::npos)
    return std::nullopt;
  std::vector<wchar_t> buffer(256);
  for (;;) {
    // An empty value and an unset variable both answer 0; only the latter
    // sets ERROR_ENVVAR_NOT_FOUND.
    SetLastError(ERROR_SUCCESS);
    DWORD length =
        GetEnvironmentVariableW(wide_name->c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      if (GetLastError() != ERROR_SUCCESS) return std::nullopt;
      return std::string();
    }
    // Too small: the answer is the size needed, terminating NUL included.
    if (length >= buffer.size()) {
      buffer.resize(length);
      continue;
    }
    return win32::strict_utf8_from_utf16(std::wstring_view(buffer.data(), length));
  }
}

}  // namespace korrid::platform

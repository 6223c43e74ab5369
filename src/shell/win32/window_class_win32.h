// The shell's window classes: how each is registered and how its window
// procedure finds what its window was made for; and the class of the
// application windows with the minimum size they keep, for the shell's
// files and its tests.
#pragma once

#include <windows.h>

#include <utility>

#include "base/result.h"
#include "platform/win32/error_win32.h"

namespace korrid::shell::win32 {

// Registers `klass` for this module. A class that an earlier build in the
// same process registered is not a failure.
inline Result<void> register_class(WNDCLASSEXW klass) {
  klass.cbSize = sizeof klass;
  klass.hInstance = GetModuleHandleW(nullptr);
  if (!RegisterClassExW(&klass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return std::unexpected(platform::win32::last_error("RegisterClassExW"));
  return {};
}

// What `window` was made for: the last argument of its CreateWindowExW,
// kept with the window from WM_NCCREATE on. None for the messages before.
template <class T>
T* creation_data(HWND window, UINT message, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  return reinterpret_cast<T*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

inline constexpr wchar_t kWindowClass[] = L"KorridCloudWindow";

// What WM_GETMINMAXINFO answers for a window of `style` at `dpi` whose
// client area must stay at least `min_client` logical pixels.
void apply_min_size(MINMAXINFO& info, std::pair<double, double> min_client, UINT dpi, DWORD style,
                    DWORD ex_style);

}  // namespace korrid::shell::win32

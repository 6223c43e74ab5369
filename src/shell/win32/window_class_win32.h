// The window class of the shell's application windows, and the minimum
// size they keep, for the shell's files and its tests.
#pragma once

#include <windows.h>

#include <utility>

namespace korrid::shell::win32 {

inline constexpr wchar_t kWindowClass[] = L"KorridCloudWindow";

// What WM_GETMINMAXINFO answers for a window of `style` at `dpi` whose
// client area must stay at least `min_client` logical pixels.
void apply_min_size(MINMAXINFO& info, std::pair<double, double> min_client, UINT dpi, DWORD style,
                    DWORD ex_style);

}  // namespace korrid::shell::win32

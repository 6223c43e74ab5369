// The desktop's units and images as the shell's windows and tray use them:
// logical pixels at a window's DPI, and icons made from the manifest's RGBA
// images. Plain functions, so the arithmetic is tested on its own.
#pragma once

#include <windows.h>

#include <vector>

#include "platform/image.h"

namespace korrid::shell::win32 {

inline constexpr UINT kDefaultDpi = 96;

// Per-monitor awareness (version 2 where the system has it, else version
// 1, else system-wide awareness), looked up at run time. False when every
// kind was refused; the windows are then scaled by the system.
bool set_per_monitor_dpi_awareness();

// The DPI of the window's monitor; 96 where the system cannot tell.
UINT window_dpi(HWND window);

// Logical (96-DPI) pixels in physical pixels at `dpi`, rounded to nearest.
int physical_pixels(double logical, UINT dpi);

// The outer size of a window of `style` whose client area is `width` x
// `height` logical pixels at `dpi`: what SetWindowPos and WM_GETMINMAXINFO
// take.
SIZE outer_size_for_client(double width, double height, UINT dpi, DWORD style, DWORD ex_style);

// The image of `images` that best fits `width` x `height`: the smallest one
// at least that large, else the largest. None for an empty list.
const platform::Image* closest_image(const std::vector<platform::Image>& images, int width,
                                     int height);

// An icon of the image's own size; the caller owns it (DestroyIcon). None
// when the image is malformed or the system refuses.
HICON icon_from_image(const platform::Image& image);

}  // namespace korrid::shell::win32

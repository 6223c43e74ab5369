/*
 * Sets up per-monitor DPI awareness, reads a window's DPI and turns logical sizes into physical
 * pixels and window sizes, and builds icons from RGBA images. Awareness is tried from the newest
 * API the system exports down to the oldest. Logical sizes are scaled by dpi/96 before the window
 * frame is added around them. An icon comes from one image, picked by closest_image, whose pixels
 * are copied into a top-down 32-bit bitmap. The only state kept is the function pointers that the
 * static locals look up once per process.
 */
#include "win32/desktop_win32.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/win32/handles_win32.h"

namespace korrid::shell::win32 {

using platform::win32::system_function;

bool set_per_monitor_dpi_awareness() {
  // Windows 10 1703; measured: Wine 8 answers ERROR_INVALID_PARAMETER.
  using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  if (auto set = system_function<SetContext>(L"user32.dll", "SetProcessDpiAwarenessContext")) {
    // A refusal falls through to shcore rather than returning false.
    if (set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) return true;
  }
  // Windows 8.1: shcore's per-monitor awareness (2).
  using SetAwareness = HRESULT(WINAPI*)(int);
  HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (shcore) {
    auto set = reinterpret_cast<SetAwareness>(
        reinterpret_cast<void (*)()>(GetProcAddress(shcore, "SetProcessDpiAwareness")));
    if (set && SUCCEEDED(set(2))) return true;
  }
  // The last resort is system-wide awareness, which any remaining Windows version has.
  return SetProcessDPIAware() != FALSE;
}

UINT window_dpi(HWND window) {
  using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
  // Static, so the export is looked up once per process, not on every call.
  static const auto get = system_function<GetDpiForWindowFunction>(L"user32.dll", "GetDpiForWindow");
  if (get && window) {
    if (UINT dpi = get(window); dpi > 0) return dpi;
  }
  HDC screen = GetDC(nullptr);
  if (!screen) return kDefaultDpi;
  int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : kDefaultDpi;
}

int physical_pixels(double logical, UINT dpi) {
  // Example: 100 logical pixels at 144 DPI give 100 × 144 / 96 = 150; at 120 DPI, 125.
  return static_cast<int>(std::lround(logical * static_cast<double>(dpi) / kDefaultDpi));
}

SIZE outer_size_for_client(double width, double height, UINT dpi, DWORD style, DWORD ex_style) {
  RECT rect{0, 0, physical_pixels(width, dpi), physical_pixels(height, dpi)};
  // Windows 10 1607: the frame at that DPI, not the system's.
  using AdjustForDpi = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static const auto adjust = system_function<AdjustForDpi>(L"user32.dll", "AdjustWindowRectExForDpi");
  // When the per-DPI call is missing or fails, the frame is sized for the system DPI, which can
  // differ on other monitors.
  if (!adjust || !adjust(&rect, style, FALSE, ex_style, dpi))
    AdjustWindowRectEx(&rect, style, FALSE, ex_style);
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

const platform::Image* closest_image(const std::vector<platform::Image>& images, int width,
                                     int height) {
  const platform::Image* best_fit = nullptr;
  const platform::Image* largest = nullptr;
  for (const auto& image : images) {
    if (!largest || image.width * image.height > largest->width * largest->height) largest = &image;
    // Example: with 16, 32 and 48 pixel squares, a 24 × 24 request gets 32 and a 64 × 64 request
    // gets 48, the largest. Ties keep the earlier image.
    if (image.width >= width && image.height >= height &&
        (!best_fit || image.width * image.height < best_fit->width * best_fit->height))
      best_fit = &image;
  }
  return best_fit ? best_fit : largest;
}

HICON icon_from_image(const platform::Image& image) {
  // A length check guards the copy loop below against reading past the end of rgba.
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4)
    return nullptr;
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = image.width;
  header.bV5Height = -image.height;  // top-down rows, as the image has them
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  platform::win32::UniqueBitmap colour(CreateDIBSection(
      screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0));
  if (screen) ReleaseDC(nullptr, screen);
  if (!colour || !bits) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  // The image is RGBA, but the DIB's masks put blue in the low byte, so red and blue swap places.
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    out[i + 0] = image.rgba[i + 2];  // B
    out[i + 1] = image.rgba[i + 1];  // G
    out[i + 2] = image.rgba[i + 0];  // R
    out[i + 3] = image.rgba[i + 3];  // A
  }
  // With a 32-bit colour bitmap the alpha channel decides; the mask is
  // only what systems without alpha blending would use.
  platform::win32::UniqueBitmap mask(CreateBitmap(image.width, image.height, 1, 1, nullptr));
  if (!mask) return nullptr;
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = static_cast<HBITMAP>(colour.get());
  info.hbmMask = static_cast<HBITMAP>(mask.get());
  // CreateIconIndirect copies both bitmaps, so the UniqueBitmap owners can free theirs on return.
  return CreateIconIndirect(&info);
}

}  // namespace korrid::shell::win32

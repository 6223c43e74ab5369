/*
 * Loads the executable's application icon at the system icon size and converts it to RGBA rows.
 * icon_image takes the icon's colour and mask bitmaps and reads them as top-down DIBs through a
 * memory DC. Colour icons keep their own alpha when any pixel has some; otherwise the AND mask
 * decides transparency. Monochrome icons read both halves of their double-height mask.
 * load_default_window_icon returns a one-image list, or nothing on any failure.
 */
#include "platform/default_icon.h"

#include <cstdint>
#include <vector>

#include "platform/win32/error_win32.h"
#include "platform/win32/handles_win32.h"
#include "win32/icon_win32.h"

namespace korrid::platform {

namespace win32 {

namespace {

constexpr int kApplicationIcon = 32512;

// A top-down DIB request for GetDIBits.
struct DibRequest {
  BITMAPINFOHEADER header;
  RGBQUAD colours[2];  // room for a monochrome bitmap's table
};

DibRequest dib_request(int width, int height, WORD bits) {
  DibRequest request{};
  request.header.biSize = sizeof(BITMAPINFOHEADER);
  request.header.biWidth = width;
  // A negative height asks for top-down rows, so row 0 in the buffer is the icon's top row and
  // pixel indexes need no flipping.
  request.header.biHeight = -height;
  request.header.biPlanes = 1;
  request.header.biBitCount = bits;
  request.header.biCompression = BI_RGB;
  return request;
}

// Zero or negative dimensions are refused here, so the buffer sizes and the halving below never
// start from an empty bitmap.
Result<BITMAP> bitmap_size(HBITMAP bitmap) {
  BITMAP info{};
  // GetObjectW answers with the bytes it wrote; anything short of a whole BITMAP counts as
  // failure.
  if (GetObjectW(bitmap, sizeof info, &info) != sizeof info) return std::unexpected(last_error("GetObjectW"));
  if (info.bmWidth <= 0 || info.bmHeight <= 0) return fail("the icon's bitmap is empty");
  return info;
}

// Rows of 32-bit BGRA, top row first.
Result<std::vector<std::uint8_t>> colour_bits(HDC dc, HBITMAP bitmap, int width, int height) {
  DibRequest request = dib_request(width, height, 32);
  // 32-bit rows need no padding: a 32 x 32 icon takes 32 * 32 * 4 = 4096 bytes.
  std::vector<std::uint8_t> bits(static_cast<std::size_t>(width) * height * 4);
  // GetDIBits answers with the number of rows it copied; anything but all of them is a failure.
  if (GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), bits.data(),
                reinterpret_cast<BITMAPINFO*>(&request), DIB_RGB_COLORS) != height)
    return std::unexpected(last_error("GetDIBits (colour)"));
  return bits;
}

// Rows of 1-bit pixels, each row padded to 32 bits, top row first.
Result<std::vector<std::uint8_t>> mask_bits(HDC dc, HBITMAP bitmap, int width, int height) {
  DibRequest request = dib_request(width, height, 1);
  // Each row is rounded up to whole 32-bit words: width 32 gives 4 bytes, width 48 gives (48 + 31)
  // / 32 = 2 words, 8 bytes.
  std::size_t stride = ((static_cast<std::size_t>(width) + 31) / 32) * 4;
  std::vector<std::uint8_t> bits(stride * height);
  if (GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), bits.data(),
                reinterpret_cast<BITMAPINFO*>(&request), DIB_RGB_COLORS) != height)
    return std::unexpected(last_error("GetDIBits (mask)"));
  return bits;
}

// Pixel x sits in byte x / 8 of its row, most significant bit first: x = 10 reads byte 1, shifted
// right by 7 - 2 = 5.
bool bit_set(const std::vector<std::uint8_t>& bits, int width, int x, int y) {
  std::size_t stride = ((static_cast<std::size_t>(width) + 31) / 32) * 4;
  return (bits[stride * y + x / 8] >> (7 - x % 8)) & 1;
}

}  // namespace

Result<Image> icon_image(HICON icon) {
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return std::unexpected(last_error("GetIconInfo"));
  // GetIconInfo hands out copies that are the caller's to delete.
  UniqueBitmap colour(info.hbmColor);
  UniqueBitmap mask(info.hbmMask);
  // Both layouts below take their transparency from the mask, so an icon without one cannot be
  // converted.
  if (!mask) return fail("the icon has no mask");

  auto mask_size = bitmap_size(mask.get());
  if (!mask_size) return std::unexpected(mask_size.error());
  const int width = mask_size->bmWidth;
  // A monochrome icon keeps its AND mask and XOR image one above the other
  // in a mask of twice the height.
  const int height = colour ? mask_size->bmHeight : mask_size->bmHeight / 2;
  // A monochrome mask one row tall halves to zero rows.
  if (height <= 0) return fail("the icon's mask is empty");
  if (colour) {
    auto colour_size = bitmap_size(colour.get());
    if (!colour_size) return std::unexpected(colour_size.error());
    if (colour_size->bmWidth != width || colour_size->bmHeight != height)
      return fail("the icon's colour and mask bitmaps differ in size");
  }

  UniqueDc dc(CreateCompatibleDC(nullptr));
  if (!dc) return std::unexpected(last_error("CreateCompatibleDC"));
  // A monochrome icon's whole double-height mask is read, so rows height to 2 * height - 1 hold
  // the XOR image used below.
  auto and_mask = mask_bits(dc.get(), mask.get(), width, colour ? height : height * 2);
  if (!and_mask) return std::unexpected(and_mask.error());

  Image image;
  image.width = width;
  image.height = height;
  image.rgba.resize(static_cast<std::size_t>(width) * height * 4);
  if (colour) {
    auto bgra = colour_bits(dc.get(), colour.get(), width, height);
    if (!bgra) return std::unexpected(bgra.error());
    bool has_alpha = false;
    // Only when every alpha byte is zero is the icon taken to have no alpha channel, and the mask
    // decides transparency instead.
    for (std::size_t i = 3; i < bgra->size(); i += 4) has_alpha |= (*bgra)[i] != 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
        // The DIB stores blue, green, red, alpha; bytes 0 and 2 swap places.
        image.rgba[i + 0] = (*bgra)[i + 2];
        image.rgba[i + 1] = (*bgra)[i + 1];
        image.rgba[i + 2] = (*bgra)[i + 0];
        // A set mask bit is a transparent pixel.
        image.rgba[i + 3] =
            has_alpha ? (*bgra)[i + 3] : (bit_set(*and_mask, width, x, y) ? 0 : 255);
      }
    }
  } else {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
        // The XOR image lies below the AND mask, hence y + height; a set bit gives a white pixel,
        // a clear one black.
        std::uint8_t level = bit_set(*and_mask, width, x, y + height) ? 255 : 0;
        image.rgba[i + 0] = image.rgba[i + 1] = image.rgba[i + 2] = level;
        image.rgba[i + 3] = bit_set(*and_mask, width, x, y) ? 0 : 255;
      }
    }
  }
  return image;
}

Result<Image> load_icon_resource(HMODULE module, int id, int width, int height) {
  // Without LR_SHARED the icon is this process's own, so UniqueIcon destroys it once its pixels
  // are copied.
  HANDLE loaded = LoadImageW(module, MAKEINTRESOURCEW(id), IMAGE_ICON, width, height, LR_DEFAULTCOLOR);
  if (!loaded) return std::unexpected(last_error("LoadImageW"));
  UniqueIcon icon(static_cast<HICON>(loaded));
  return icon_image(icon.get());
}

}  // namespace win32

std::optional<std::vector<Image>> load_default_window_icon() {
  int width = GetSystemMetrics(SM_CXICON);
  int height = GetSystemMetrics(SM_CYICON);
  // GetSystemMetrics answers 0 when it fails; 32 pixels are used then.
  if (width < 1) width = 32;
  if (height < 1) height = 32;
  auto image = win32::load_icon_resource(GetModuleHandleW(nullptr), win32::kApplicationIcon, width, height);
  // The reason for a failure is dropped; the caller only learns that there is no icon.
  if (!image) return std::nullopt;
  std::vector<Image> sizes;
  sizes.push_back(std::move(*image));
  return sizes;
}

}  // namespace korrid::platform

/*
 * Decodes every embedded icon PNG into RGBA pixels with libpng's simplified API for the window
 * icon; one image that fails to decode, or no images at all, gives none.
 */
#include "platform/default_icon.h"

#include <png.h>

#include <cstring>

#include "freedesktop/embedded_icon.h"

namespace korrid::platform {

namespace {

std::optional<Image> decode_png(std::string_view data) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, data.data(), data.size())) return std::nullopt;
  // Set after begin_read so libpng converts any PNG to four bytes a pixel, which PNG_IMAGE_SIZE
  // then sizes the buffer for.
  png.format = PNG_FORMAT_RGBA;
  Image image;
  image.width = static_cast<int>(png.width);
  image.height = static_cast<int>(png.height);
  image.rgba.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr)) {
    png_image_free(&png);
    return std::nullopt;
  }
  return image;
}

}  // namespace

std::optional<std::vector<Image>> load_default_window_icon() {
  std::vector<Image> images;
  for (const auto& file : embedded_icon_pngs()) {
    auto image = decode_png(file.data);
    if (!image) return std::nullopt;
    images.push_back(std::move(*image));
  }
  if (images.empty()) return std::nullopt;
  return images;
}

}  // namespace korrid::platform

#pragma once

#include <cstdint>
#include <vector>

namespace korrid::platform {

// 32-bit RGBA pixels, row by row, top row first, no padding.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

}  // namespace korrid::platform

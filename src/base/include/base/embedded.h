// Files compiled into the executable by the build (tools/embed.cpp).
#pragma once

#include <span>
#include <string_view>

namespace korrid {

struct EmbeddedFile {
  std::string_view path;
  std::string_view data;
};

}  // namespace korrid

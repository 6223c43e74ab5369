// Small text rules on UTF-8 that the settings file needs.
#pragma once

#include <string_view>

namespace korrid::app {

// Removes characters with the Unicode White_Space property from both ends.
// The text must be valid UTF-8.
std::string_view trim_white_space(std::string_view text);

}  // namespace korrid::app

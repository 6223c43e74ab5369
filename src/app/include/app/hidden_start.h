#pragma once

#include <span>
#include <string_view>

namespace korrid::app {

// True when one argument, the program path included, is exactly "--hidden".
bool start_hidden_requested(std::span<const char* const> arguments);

}  // namespace korrid::app

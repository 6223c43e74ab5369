/*
 * Looks for the hidden-start switch among the launch arguments; null entries are skipped, not
 * compared.
 */
#include "app/hidden_start.h"

#include <algorithm>

#include "app/product.h"

namespace korrid::app {

bool start_hidden_requested(std::span<const char* const> arguments) {
  return std::ranges::any_of(arguments, [](const char* argument) {
    return argument && std::string_view(argument) == kHiddenSwitch;
  });
}

}  // namespace korrid::app

#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korrid::platform {

// The variable's value as UTF-8, or none when it is unset or its value is
// not valid Unicode.
std::optional<std::string> environment_variable(std::string_view name);

}  // namespace korrid::platform

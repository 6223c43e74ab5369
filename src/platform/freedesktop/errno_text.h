#pragma once

#include <cstring>
#include <string>

namespace korrid::platform {

// The system's text for an errno value, for error messages.
inline std::string errno_text(int error) { return std::strerror(error); }

}  // namespace korrid::platform

/*
 * Reads an environment variable, giving none when it is unset or its bytes are not valid UTF-8.
 */
#include "platform/environment.h"

#include <glib.h>

#include <cstdlib>

namespace korrid::platform {

std::optional<std::string> environment_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value || !g_utf8_validate(value, -1, nullptr)) return std::nullopt;
  return std::string(value);
}

}  // namespace korrid::platform

/*
 * Finds the running executable by reading the /proc/self/exe link, failing with the system's
 * message when it cannot be read.
 */
#include "platform/executable.h"

#include <cerrno>
#include <cstring>
#include <system_error>

namespace korrid::platform {

Result<std::filesystem::path> executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail("cannot find the running executable: " + error.message());
  return path;
}

}  // namespace korrid::platform

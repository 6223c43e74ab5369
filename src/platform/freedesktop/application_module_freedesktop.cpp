#include "platform/freedesktop/launch.h"

#include <dlfcn.h>

#include <string>

#include "platform/executable.h"

namespace korrid::platform {

Result<ApplicationEntry> load_application_module() {
  auto program = executable_path();
  if (!program) return std::unexpected(program.error());
  // Relative to the program, the build and the package lay it out alike.
  const std::string path = (program->parent_path() / KORRID_APPLICATION_MODULE).lexically_normal().string();
  // Global, as the libraries behind it would be had the program linked
  // them: plugins the toolkit and the engine load later find them there.
  void* module = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_GLOBAL);
  if (!module) {
    const char* why = ::dlerror();
    return fail(std::string("cannot load the application: ").append(why ? why : path));
  }
  void* entry = ::dlsym(module, kApplicationEntryName);
  if (!entry) return fail(std::string("cannot load the application: ")
                            .append(path)
                            .append(" has no ")
                            .append(kApplicationEntryName));
  return reinterpret_cast<ApplicationEntry>(entry);
}

}  // namespace korrid::platform

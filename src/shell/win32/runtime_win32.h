// The Windows backend's state. Until the Windows window shell exists it
// holds what the platform-neutral callers may reach before the build step
// fails: the manifest and the services' shared state.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <typeindex>
#include <vector>

#include "shell/app.h"
#include "shell/state_store.h"

namespace korrid::shell {

struct Runtime {
  AppManifest manifest;
  std::vector<std::unique_ptr<Service>> services;
  StateStore state;
};

namespace win32 {
inline constexpr std::string_view kNotBuilt = "the window shell is not built for Windows yet";
}  // namespace win32

}  // namespace korrid::shell

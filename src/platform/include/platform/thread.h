#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "base/result.h"

namespace korrid::platform {

// Runs `work` on a new named thread with the given stack size and waits for
// it. The error says why the thread could not be started.
Result<void> run_on_dedicated_thread(const std::string& name, std::size_t stack_size,
                                     std::function<void()> work);

}  // namespace korrid::platform

// The application proper, as its program or module enters it.
#pragma once

#include <string>
#include <vector>

#include "platform/instance_guard.h"

namespace korrid::app {

// Assembles the application and runs it on this thread until the process
// ends. `arguments` are the launch's, the program path included; `claimed`
// holds the single-instance guard when the launcher took it already, and is
// empty where the application takes it itself.
[[noreturn]] void run_application(std::vector<std::string> arguments, platform::InstanceClaim claimed);

}  // namespace korrid::app

// What the running instance does when the application is launched again.
#pragma once

#include <string>
#include <vector>

#include "shell/app.h"

namespace korrid::app {

// Brings the main window forward (building it after a start with
// --hidden). The second launch's arguments and working directory, --hidden
// included, change nothing.
void on_second_instance(shell::AppHandle& app, std::vector<std::string> arguments,
                        std::string working_directory);

}  // namespace korrid::app

#pragma once

#include <string>
#include <vector>

namespace korrid::platform {

// The process's arguments, the program path first, as UTF-8. On Windows
// they come from the UTF-16 command line (main's argv is in the ANSI code
// page there), with unpaired surrogates as U+FFFD; elsewhere from argv.
std::vector<std::string> command_line_arguments(int argc, char** argv);

}  // namespace korrid::platform

#include "platform/command_line.h"

namespace korrid::platform {

// The bytes as the system passed them; "--hidden" compares the same.
std::vector<std::string> command_line_arguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i)
    if (argv[i]) arguments.emplace_back(argv[i]);
  return arguments;
}

}  // namespace korrid::platform

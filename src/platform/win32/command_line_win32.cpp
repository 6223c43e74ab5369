/*
 * Rebuilds the program's arguments from the process's UTF-16 command line, ignoring the argc and
 * argv it is given, and converts each to UTF-8.
 */
#include "platform/command_line.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/win32/handles_win32.h"
#include "platform/win32/text_win32.h"

namespace korrid::platform {

std::vector<std::string> command_line_arguments(int, char**) {
  int count = 0;
  win32::LocalPtr<LPWSTR> raw(CommandLineToArgvW(GetCommandLineW(), &count));
  std::vector<std::string> arguments;
  // A failed split yields no arguments at all, not even the program name.
  if (!raw) return arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(win32::utf8_from_utf16(raw.get()[i]));
  return arguments;
}

}  // namespace korrid::platform

// The main window opens at the size, place and maximised state the user
// left it in. The first start, a place on no monitor any more and a file
// that is not one of ours all open it where the system puts a new window.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/window.h"

namespace korrid::app {

// The file's text: "size W H", then "position X Y" where the display
// server lets windows be placed, then "maximized" when it was, one a line.
std::string placement_text(const shell::WindowPlacement& placement);
// An error names what is wrong with a text that is not such a file.
Result<shell::WindowPlacement> parse_placement(std::string_view text);

// Whether a user could see and grab a window at `placement` on one of
// `monitors`: enough of it lies on one of them. A placement without a
// position lies wherever the system puts it.
bool lies_on_a_monitor(const shell::WindowPlacement& placement,
                       std::span<const shell::MonitorArea> monitors);

// The placement kept in `file`, if it is usable on `monitors`. A file that
// is there but cannot be read or is damaged is named in one line on
// `errors`; a missing one is the first start, and says nothing.
std::optional<shell::WindowPlacement> load_placement(const std::filesystem::path& file,
                                                     std::span<const shell::MonitorArea> monitors,
                                                     std::ostream& errors);

// Where the main window's placement is kept; none without a state folder.
std::optional<std::filesystem::path> placement_file();

// Keeps each placement the main window reports in `file`, replaced whole.
shell::PlacementHook placement_keeper(std::filesystem::path file);

}  // namespace korrid::app

// Zoom: one level for every window of the application, in the steps that
// browsers use, kept across restarts in the application's state.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/window.h"

namespace korrid::app {

inline constexpr std::array<double, 12> kZoomLevels = {0.67, 0.75, 0.8, 0.9,  1.0, 1.1,
                                                       1.25, 1.5,  1.75, 2.0, 2.5, 3.0};
inline constexpr std::string_view kZoomFile = "zoom";

// The level a key leads to from `level`: the next step up or down (the
// nearest one for a level between steps), the end steps staying where
// they are, or 100 %.
double zoom_after(double level, shell::ZoomKey key);

// The zoom file holds the level as a whole percentage on one line ("125").
// None for anything but one of the steps.
std::optional<double> zoom_from_file_text(std::string_view bytes);
std::string zoom_file_text(double level);
// As the window says it: "125 %".
std::string zoom_percentage(double level);

// The level new windows start at: the one set last in this run, else the
// saved one. A file that cannot be read or holds anything else means 100 %,
// with one line on standard error (none when there is no file).
double current_zoom();

// The window-builder hook: the new level for every window, said briefly by
// the window the key was pressed in, and saved.
void on_zoom_key(shell::Window& window, shell::ZoomKey key);

}  // namespace korrid::app

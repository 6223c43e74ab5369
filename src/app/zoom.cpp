/*
 * Keeps one zoom level for all windows, stepping through kZoomLevels on zoom keys and storing the
 * level as whole-percent text in the state folder. current_zoom prefers a level set this run, then
 * the file, then 100 %. on_zoom_key computes the next step, applies it to every window, shows the
 * percentage briefly and writes the file.
 */
#include "app/zoom.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iostream>

#include "app/product.h"
#include "base/file.h"
#include "platform/folders.h"

namespace korrid::app {

namespace {

// The level of this run once a key set it, on the UI thread: a file that
// could not be written must not take the user's level back.
std::optional<double> level_set;

constexpr int percent_of(double level) { return static_cast<int>(level * 100 + 0.5); }

std::optional<std::filesystem::path> zoom_file() {
  auto state = platform::state_folder();
  if (!state) return std::nullopt;
  return *state / kSettingsFolder / kZoomFile;
}

}  // namespace

double zoom_after(double level, shell::ZoomKey key) {
  if (key == shell::ZoomKey::Reset) return 1.0;
  // Compared in whole percents, as the levels are written.
  const int now = percent_of(level);
  if (key == shell::ZoomKey::In) {
    auto next = std::find_if(kZoomLevels.begin(), kZoomLevels.end(),
                             [&](double step) { return percent_of(step) > now; });
    // When no step lies above, In stays at the last entry; Out likewise stays at the first.
    return next == kZoomLevels.end() ? kZoomLevels.back() : *next;
  }
  auto next = std::find_if(kZoomLevels.rbegin(), kZoomLevels.rend(),
                           [&](double step) { return percent_of(step) < now; });
  return next == kZoomLevels.rend() ? kZoomLevels.front() : *next;
}

std::optional<double> zoom_from_file_text(std::string_view bytes) {
  if (bytes.ends_with('\n')) bytes.remove_suffix(1);
  int percent = 0;
  auto [end, error] = std::from_chars(bytes.data(), bytes.data() + bytes.size(), percent);
  // Only one trailing '\n' is accepted; "+110", "110\r\n" and a percent that matches no step all
  // give none.
  if (error != std::errc() || end != bytes.data() + bytes.size() || bytes.empty()) return std::nullopt;
  for (double step : kZoomLevels)
    if (percent_of(step) == percent) return step;
  return std::nullopt;
}

std::string zoom_file_text(double level) { return std::to_string(percent_of(level)) + "\n"; }

std::string zoom_percentage(double level) { return std::to_string(percent_of(level)) + " %"; }

double current_zoom() {
  if (level_set) return *level_set;
  auto file = zoom_file();
  if (!file) return 1.0;
  std::error_code error;
  // A missing file means 100 % without a warning. An error from exists falls through to the read,
  // whose failure is reported.
  if (!std::filesystem::exists(*file, error) && !error) return 1.0;
  auto bytes = read_small_file(*file, 64);
  auto level = bytes ? zoom_from_file_text(*bytes) : std::nullopt;
  if (!level) {
    std::cerr << "zoom: " << file->string() << " holds no zoom level; 100 % it is\n";
    // Storing the level stops the warning from repeating on later calls.
    level_set = 1.0;  // said once
    return 1.0;
  }
  return *level;
}

void on_zoom_key(shell::Window& window, shell::ZoomKey key) {
  const double level = zoom_after(current_zoom(), key);
  level_set = level;
  // A window whose set_zoom fails does not stop the others.
  for (auto& each : window.app().windows()) (void)each.set_zoom(level);
  (void)window.say_briefly(zoom_percentage(level));
  auto file = zoom_file();
  if (!file) return;
  if (auto saved = replace_file_contents(*file, zoom_file_text(level)); !saved)
    std::cerr << "zoom: " << saved.error().text << "\n";
}

}  // namespace korrid::app

/*
 * Saves and restores the main window's size, position and maximized state as a small line-based
 * text file in the state folder. placement_text writes "size W H", an optional "position X Y" and
 * an optional "maximized" line. parse_placement reads them back and refuses out-of-range numbers,
 * repeats and unknown lines. load_placement reads the file, parses it and drops a placement that
 * no longer lies far enough on a monitor. placement_keeper returns the hook that writes each
 * change back with replace_file_contents.
 */
#include "app/window_placement.h"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <vector>

#include "app/product.h"
#include "base/file.h"
#include "platform/folders.h"

namespace korrid::app {

namespace {

// Beyond what any desktop has: a larger number is a damaged file.
constexpr int kMaxCoordinate = 1 << 16;
// A window this much of which lies on a monitor can be seen and dragged
// back; a smaller one would be a sliver at the screen's edge.
constexpr int kVisibleWidth = 100, kVisibleHeight = 50;

// Words are split on spaces only: a tab stays inside a word, and so does a '\r' from a CRLF file,
// so such lines fail to parse.
std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  while (!line.empty()) {
    auto start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    auto end = std::min(line.find(' '), line.size());
    words.push_back(line.substr(0, end));
    line.remove_prefix(end);
  }
  return words;
}

std::optional<int> number(std::string_view word, int low, int high) {
  int value = 0;
  // from_chars takes a leading '-' but not '+' or spaces, and the end must reach the word's end,
  // so "12px" is refused.
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc() || end != word.data() + word.size() || value < low || value > high)
    return std::nullopt;
  return value;
}

int overlap(int start, int length, int other_start, int other_length) {
  // Computed in long long so that start + length cannot overflow int. For example, overlap(0, 800,
  // 600, 1920) is min(800, 2520) - max(0, 600) = 200.
  const long long from = std::max<long long>(start, other_start);
  const long long to = std::min<long long>(static_cast<long long>(start) + length,
                                           static_cast<long long>(other_start) + other_length);
  return to > from ? static_cast<int>(to - from) : 0;
}

}  // namespace

std::string placement_text(const shell::WindowPlacement& placement) {
  std::string text = "size ";
  text.append(std::to_string(placement.width)).append(" ").append(std::to_string(placement.height));
  text.append("\n");
  if (placement.position) {
    text.append("position ").append(std::to_string(placement.position->first)).append(" ");
    text.append(std::to_string(placement.position->second)).append("\n");
  }
  if (placement.maximized) text.append("maximized\n");
  return text;
}

Result<shell::WindowPlacement> parse_placement(std::string_view text) {
  shell::WindowPlacement placement;
  bool sized = false;
  std::size_t line_number = 0;
  while (!text.empty()) {
    ++line_number;
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without '\n' consumes the rest of the text.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const auto words = words_of(line);
    if (words.empty()) continue;
    const std::string where = "line " + std::to_string(line_number);
    // The !sized, !position and !maximized tests send a repeated line to the error branch, as is a
    // line with the wrong word count.
    if (words[0] == "size" && words.size() == 3 && !sized) {
      auto width = number(words[1], 1, kMaxCoordinate);
      auto height = number(words[2], 1, kMaxCoordinate);
      if (!width || !height) return fail(where + ": not a size");
      placement.width = *width;
      placement.height = *height;
      sized = true;
    } else if (words[0] == "position" && words.size() == 3 && !placement.position) {
      auto x = number(words[1], -kMaxCoordinate, kMaxCoordinate);
      auto y = number(words[2], -kMaxCoordinate, kMaxCoordinate);
      if (!x || !y) return fail(where + ": not a position");
      placement.position = {*x, *y};
    } else if (words[0] == "maximized" && words.size() == 1 && !placement.maximized) {
      placement.maximized = true;
    } else {
      return fail(where + ": not a placement");
    }
  }
  // A file of only blank lines, or one without a size line, is refused.
  if (!sized) return fail("no size");
  return placement;
}

bool lies_on_a_monitor(const shell::WindowPlacement& placement,
                       std::span<const shell::MonitorArea> monitors) {
  // A placement without a position is left for the system to place, so there is nothing to check.
  if (!placement.position) return true;
  const auto [x, y] = *placement.position;
  return std::ranges::any_of(monitors, [&](const shell::MonitorArea& monitor) {
    // One monitor alone must hold 100 pixels across and 50 down, or the whole width or height when
    // smaller. A 1000-wide window at x=1870 on a monitor spanning 0..1920 overlaps by 50, which is
    // too little, so the placement is dropped.
    return overlap(x, placement.width, monitor.x, monitor.width) >=
               std::min(kVisibleWidth, placement.width) &&
           overlap(y, placement.height, monitor.y, monitor.height) >=
               std::min(kVisibleHeight, placement.height);
  });
}

std::optional<shell::WindowPlacement> load_placement(const std::filesystem::path& file,
                                                     std::span<const shell::MonitorArea> monitors,
                                                     std::ostream& errors) {
  std::error_code error;
  // symlink_status does not follow links, so a dangling link is not "not found"; it and any other
  // status error go on to the read, which reports it.
  const auto status = std::filesystem::symlink_status(file, error);
  if (status.type() == std::filesystem::file_type::not_found) return std::nullopt;
  const std::string name = file.string();
  // 4096 bytes is far beyond any valid placement text.
  auto text = read_small_file(file, 4096);
  if (!text) {
    errors << "korrid-cloud: cannot read the window placement in " << name
           << "; the window opens at its default place\n";
    return std::nullopt;
  }
  auto placement = parse_placement(*text);
  if (!placement) {
    errors << "korrid-cloud: the window placement in " << name << " is damaged ("
           << placement.error().text << "); the window opens at its default place\n";
    return std::nullopt;
  }
  // A monitor unplugged since, or a smaller resolution: the system places it.
  if (!lies_on_a_monitor(*placement, monitors)) return std::nullopt;
  return *placement;
}

std::optional<std::filesystem::path> placement_file() {
  auto folder = platform::state_folder();
  if (!folder) return std::nullopt;
  // With no state folder, nothing is loaded or saved.
  return *folder / std::string(kSettingsFolder) / std::string(kPlacementFile);
}

shell::PlacementHook placement_keeper(std::filesystem::path file) {
  // The path is moved into the lambda, so the hook owns its copy.
  return [file = std::move(file)](const shell::WindowPlacement& placement) {
    // Lost, it costs the user one window placed by the system.
    (void)replace_file_contents(file, placement_text(placement));
  };
}

}  // namespace korrid::app

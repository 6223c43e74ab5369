// The rules of freedesktop.org Desktop Entry files that the autostart entry
// needs: reading a file as the desktops read it, and writing an Exec line
// that the desktops split back into exactly the arguments we meant.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korrid::platform::desktop_entry {

// The keys of the "Desktop Entry" group with their raw values (not
// unescaped), or none when the text is not a desktop entry: it does not load
// as a key file (a line that is neither blank, comment, group header nor
// key=value; a key before the first group) or has no "Desktop Entry" group.
// A key given twice keeps its last value, as GLib's key file reader does.
std::optional<std::map<std::string, std::string, std::less<>>> read_main_group(
    std::string_view text);

// A boolean value as the desktops read it: "true"/"1" or "false"/"0"; none
// for anything else, which makes the reader fall back to the key's default.
std::optional<bool> parse_boolean(std::string_view raw_value);

// Whether an autostart file with this text makes the desktop start the
// program at login: a valid entry that is neither Hidden nor switched off
// with X-GNOME-Autostart-enabled=false.
bool autostart_entry_enabled(std::string_view text);

// A value of type string as it stands in the file (backslash, line breaks,
// tabs, and a leading space escaped).
std::string escape_string_value(std::string_view value);

// One argument for an Exec key, quoted so that it stays one argument
// whatever it holds; none when it cannot stand in a desktop entry at all
// (not UTF-8, or a NUL). The result still needs escape_string_value.
std::optional<std::string> quote_exec_argument(std::string_view argument);

// The whole autostart entry: Type=Application, Name=`name`, and an Exec
// line that runs `program` with `arguments`. None when the name, the program
// path or an argument cannot be written into a desktop entry.
std::optional<std::string> autostart_entry_text(std::string_view name,
                                                const std::filesystem::path& program,
                                                std::span<const std::string> arguments);

}  // namespace korrid::platform::desktop_entry

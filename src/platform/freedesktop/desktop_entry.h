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
// unescaped), every translation included, or none when the text is not a
// desktop entry. Agrees with GLib's key file reader (g_key_file_load_from_data
// and g_key_file_get_value) on every input: none exactly when GLib fails to
// load the text (a line that is neither blank, comment, group header nor
// key=value; a key before the first group; an invalid group or key name; an
// Encoding other than UTF-8 in the first group) or the text has no "Desktop
// Entry" group; otherwise the same keys with the same values, each value cut
// at a NUL as GLib's C strings are. A key given twice keeps its last value.
std::optional<std::map<std::string, std::string, std::less<>>> read_main_group(
    std::string_view text);

// A boolean value as GLib reads it: "true"/"1" or "false"/"0" with white
// space after it; none for anything else, which makes the reader fall back
// to the key's default.
std::optional<bool> parse_boolean(std::string_view raw_value);

// Whether an autostart file with this text makes the desktop start the
// program at login: a valid entry that is neither Hidden nor switched off
// with X-GNOME-Autostart-enabled=false.
bool autostart_entry_enabled(std::string_view text);

// A value of type string as it stands in the file (backslash, line breaks,
// tabs, and a leading space escaped), which GLib's key file reader reads
// back (g_key_file_get_string) as exactly `value`. None when nothing written
// could be: `value` is not UTF-8, holds a NUL, or starts with a form feed,
// which readers drop as white space and for which the format has no escape.
std::optional<std::string> escape_string_value(std::string_view value);

// One argument for an Exec key, quoted so that it stays one argument
// whatever it holds; none when it cannot stand in a desktop entry at all
// (not UTF-8, or a NUL). The result still needs escape_string_value.
std::optional<std::string> quote_exec_argument(std::string_view argument);

// The whole autostart entry: Type=Application, Name=`name`, and an Exec
// line that runs `program` with `arguments`. GLib reads it back with exactly
// `name` as its Name and an Exec line whose words, split as its launcher
// splits them and with "%%" read as "%", are exactly `program` and
// `arguments`. None when the name, the program path or an
// argument cannot be written so (not UTF-8, a NUL, a name that starts with a
// form feed), whether or not the argument would need quotes.
std::optional<std::string> autostart_entry_text(std::string_view name,
                                                const std::filesystem::path& program,
                                                std::span<const std::string> arguments);

}  // namespace korrid::platform::desktop_entry

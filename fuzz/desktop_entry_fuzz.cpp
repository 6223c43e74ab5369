// Fuzzes the desktop entry rules against GLib, whose key-file reader is
// what GNOME reads autostart entries with.
//
// The input is read as a whole file and, between 0xFF bytes, as a name, a
// program and its arguments for an autostart entry. For every input:
//  - read_main_group reads a file exactly when GLib loads it with a
//    "Desktop Entry" group, and then gives that group's keys with GLib's raw
//    values; autostart_entry_enabled agrees with GLib's booleans;
//  - autostart_entry_text writes an entry exactly when the name, the program
//    and every argument are UTF-8 without NUL and the name does not start
//    with a form feed (readers drop it, and no escape keeps it); GLib reads
//    the written entry back to the same name, and its Exec line, expanded
//    and split as GLib's launcher does (field codes, then g_shell_parse_argv),
//    to exactly the program and the arguments; our own reader reads it as
//    enabled.
#include <glib.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "freedesktop/desktop_entry.h"
#include "promise.h"

namespace {

using korrid::fuzz::promise;
namespace de = korrid::platform::desktop_entry;

constexpr char kGroup[] = "Desktop Entry";

struct KeyFile {
  GKeyFile* file = g_key_file_new();
  ~KeyFile() { g_key_file_free(file); }
  // Every translation kept: without it GLib drops the keys of other locales
  // than the process's own, which our reader keeps.
  bool load(std::string_view text, GKeyFileFlags flags = G_KEY_FILE_NONE) {
    return g_key_file_load_from_data(file, text.data(), text.size(), flags, nullptr) &&
           g_key_file_has_group(file, kGroup);
  }
  std::optional<std::string> value(const char* key, bool unescaped) const {
    gchar* value = unescaped ? g_key_file_get_string(file, kGroup, key, nullptr)
                             : g_key_file_get_value(file, kGroup, key, nullptr);
    if (!value) return std::nullopt;
    std::string out(value);
    g_free(value);
    return out;
  }
  std::map<std::string, std::string, std::less<>> keys() const {
    std::map<std::string, std::string, std::less<>> out;
    gchar** names = g_key_file_get_keys(file, kGroup, nullptr, nullptr);
    for (gchar** name = names; name && *name; ++name) out[*name] = value(*name, false).value_or("(no value)");
    g_strfreev(names);
    return out;
  }
  bool flag(const char* key, bool fallback) const {
    GError* error = nullptr;
    bool value = g_key_file_get_boolean(file, kGroup, key, &error);
    if (!error) return value;
    g_error_free(error);
    return fallback;
  }
};

std::string listed(const std::map<std::string, std::string, std::less<>>& keys) {
  std::string out;
  for (const auto& [key, value] : keys) out += key + "=" + value + "\n";
  return out;
}

void check_reading(std::string_view text) {
  KeyFile glib;
  bool loads = glib.load(text);
  auto ours = de::read_main_group(text);
  promise(ours.has_value() == loads, loads ? "an entry GLib reads is refused" : "an entry GLib refuses is read",
          {text});
  if (!ours) return;
  KeyFile every_locale;
  promise(every_locale.load(text, G_KEY_FILE_KEEP_TRANSLATIONS), "GLib reads it whatever translations it keeps",
          {text});
  auto theirs = every_locale.keys();
  promise(*ours == theirs, "the keys and raw values are GLib's", {text, listed(*ours), listed(theirs)});
  bool enabled = !glib.flag("Hidden", false) && glib.flag("X-GNOME-Autostart-enabled", true);
  promise(de::autostart_entry_enabled(text) == enabled, "enabled as GLib reads it", {text});
}

// The Exec line as GLib's launcher turns it into a command: field codes
// first (only %% occurs in ours), then the shell-like split.
std::optional<std::vector<std::string>> glib_command(std::string_view exec) {
  std::string expanded;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    if (exec[i] != '%') {
      expanded += exec[i];
      continue;
    }
    if (i + 1 == exec.size() || exec[i + 1] != '%') return std::nullopt;
    expanded += '%';
    ++i;
  }
  gint argc = 0;
  gchar** argv = nullptr;
  if (!g_shell_parse_argv(expanded.c_str(), &argc, &argv, nullptr)) return std::nullopt;
  std::vector<std::string> out(argv, argv + argc);
  g_strfreev(argv);
  return out;
}

bool writable(std::string_view text) {
  return korrid::is_valid_utf8(text) && text.find('\0') == std::string_view::npos;
}

void check_writing(std::string_view bytes) {
  korrid::fuzz::Bytes input(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  std::string name(input.until('\xFF'));
  std::string program(input.until('\xFF'));
  std::vector<std::string> arguments;
  while (!input.empty()) arguments.emplace_back(input.until('\xFF'));

  bool expected = writable(name) && !name.starts_with('\f') && writable(program);
  for (const auto& argument : arguments) expected = expected && writable(argument);
  auto text = de::autostart_entry_text(name, program, arguments);
  promise(text.has_value() == expected,
          text ? "an entry is written with text that cannot stand in one" : "an entry that can be written is refused",
          {bytes});
  if (!text) return;

  KeyFile glib;
  promise(glib.load(*text), "GLib reads the written entry", {*text});
  promise(glib.value("Name", true) == name, "GLib reads back the name", {*text, name});
  auto exec = glib.value("Exec", true);
  promise(exec.has_value(), "the entry has an Exec line", {*text});
  std::vector<std::string> command{program};
  command.insert(command.end(), arguments.begin(), arguments.end());
  auto split = glib_command(*exec);
  std::string shown;
  if (split)
    for (const auto& part : *split) shown += "<" + part + ">";
  promise(split == command, "GLib's launcher gets back the program and the arguments", {*text, shown});
  promise(de::autostart_entry_enabled(*text), "our reader reads the written entry as enabled", {*text});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_reading(bytes);
  check_writing(bytes);
  return 0;
}

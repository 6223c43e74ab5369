#include "freedesktop/desktop_entry.h"

#include <glib.h>

#include <algorithm>

#include "base/utf8.h"

namespace korrid::platform::desktop_entry {

namespace {

constexpr std::string_view kMainGroup = "Desktop Entry";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// GLib's g_ascii_isspace, which its key file reader trims with: no
// vertical tab.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::string_view trim_leading_space(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view trim_trailing_space(std::string_view s) {
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// GLib reads a line as a C string: what follows a NUL is not looked at.
std::string_view up_to_nul(std::string_view s) { return s.substr(0, s.find('\0')); }

// "[name]" with only blanks after it. GLib steps over UTF-8 continuation
// bytes there without looking at them, so those pass too.
bool is_group_line(std::string_view line) {
  if (!line.starts_with('[')) return false;
  auto close = line.find(']');
  if (close == std::string_view::npos) return false;
  auto tail = line.substr(close + 1);
  return std::all_of(tail.begin(), tail.end(), [](char c) { return is_blank(c) || is_continuation(c); });
}

// A group name holds no brackets and no control characters.
bool valid_group_name(std::string_view name) {
  return !name.empty() && std::none_of(name.begin(), name.end(), [](char c) {
    return c == '[' || c == ']' || is_control(c);
  });
}

// A locale's characters as GLib takes them: letters and digits of Unicode,
// '-', '_', '.' and '@'. Returns where the next character starts, stepping
// over any continuation bytes after this one as GLib does; npos when the
// character at `at` does not belong in a locale.
std::size_t next_locale_character(std::string_view key, std::size_t at) {
  char c = key[at];
  bool fits = c == '-' || c == '_' || c == '.' || c == '@' ||
              g_unichar_isalnum(g_utf8_get_char_validated(key.data() + at,
                                                          static_cast<gssize>(key.size() - at)));
  if (!fits) return std::string_view::npos;
  ++at;
  while (at < key.size() && is_continuation(key[at])) ++at;
  return at;
}

// A key is a name without brackets that neither starts nor ends in a space
// (other characters, control characters included, are taken), optionally
// followed by one "[locale]", which may be empty.
bool valid_key_name(std::string_view key) {
  auto open = key.find_first_of("[]");
  auto name = key.substr(0, open);
  if (name.empty() || name.front() == ' ' || name.back() == ' ') return false;
  if (open == std::string_view::npos) return true;
  if (key[open] == ']') return false;
  std::size_t at = open + 1;
  while (at < key.size() && key[at] != ']') {
    at = next_locale_character(key, at);
    if (at == std::string_view::npos) return false;
  }
  return at + 1 == key.size();
}

// Characters that make an Exec argument need quotes.
bool needs_quotes(std::string_view argument) {
  return argument.empty() ||
         argument.find_first_of(" \t\n\"'\\><~|&;$*?#()`%=") != std::string_view::npos ||
         std::any_of(argument.begin(), argument.end(), is_control);
}

bool can_stand_in_an_entry(std::string_view text) {
  return is_valid_utf8(text) && text.find('\0') == std::string_view::npos;
}

}  // namespace

// Line by line as GLib's g_key_file_load_from_data reads, which is what
// GNOME reads autostart entries with.
std::optional<std::map<std::string, std::string, std::less<>>> read_main_group(
    std::string_view text) {
  std::map<std::string, std::string, std::less<>> keys;
  std::optional<std::string> first_group, group;
  bool found_main = false;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // Only a CR that a line feed follows goes: a last line keeps its own.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    line = trim_leading_space(line);
    auto head = up_to_nul(line);
    if (head.empty() || head.front() == '#') continue;
    if (is_group_line(head)) {
      // GLib takes the name up to the line's last ']', even one after a NUL,
      // and then only the name's text before a NUL.
      auto name = up_to_nul(line.substr(1, line.rfind(']') - 1));
      if (!valid_group_name(name)) return std::nullopt;
      group = std::string(name);
      if (!first_group) first_group = group;
      found_main = found_main || name == kMainGroup;
      continue;
    }
    auto equals = head.find('=');
    if (equals == std::string_view::npos || equals == 0 || !group) return std::nullopt;
    auto key = trim_trailing_space(head.substr(0, equals));
    if (!valid_key_name(key)) return std::nullopt;
    auto value = trim_leading_space(line.substr(equals + 1));
    // The encoding is checked with the whole rest of the line, NULs and all.
    if (group == first_group && key == "Encoding" &&
        !(value.size() == 5 && g_ascii_strncasecmp(value.data(), "UTF-8", 5) == 0))
      return std::nullopt;
    if (*group == kMainGroup) keys.insert_or_assign(std::string(key), std::string(up_to_nul(value)));
  }
  if (!found_main) return std::nullopt;
  return keys;
}

std::optional<bool> parse_boolean(std::string_view raw_value) {
  auto value = trim_trailing_space(up_to_nul(raw_value));
  if (value == "true" || value == "1") return true;
  if (value == "false" || value == "0") return false;
  return std::nullopt;
}

bool autostart_entry_enabled(std::string_view text) {
  auto keys = read_main_group(text);
  if (!keys) return false;
  auto flag = [&](std::string_view key, bool fallback) {
    auto it = keys->find(key);
    if (it == keys->end()) return fallback;
    return parse_boolean(it->second).value_or(fallback);
  };
  return !flag("Hidden", false) && flag("X-GNOME-Autostart-enabled", true);
}

std::optional<std::string> escape_string_value(std::string_view value) {
  // Readers drop a form feed that starts a value as white space, and the
  // format has no escape that would keep it.
  if (!can_stand_in_an_entry(value) || value.starts_with('\f')) return std::nullopt;
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    switch (value[i]) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      // Readers drop the white space that starts a value.
      case ' ': out += i == 0 ? "\\s" : " "; break;
      default: out += value[i];
    }
  }
  return out;
}

std::optional<std::string> quote_exec_argument(std::string_view argument) {
  if (!can_stand_in_an_entry(argument)) return std::nullopt;
  std::string out = "\"";
  for (char c : argument) {
    // Inside double quotes the shell-like splitting still takes these four
    // as escapes; field codes are expanded even inside quotes, so a literal
    // percent sign is doubled.
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

std::optional<std::string> autostart_entry_text(std::string_view name,
                                                const std::filesystem::path& program,
                                                std::span<const std::string> arguments) {
  auto exec = quote_exec_argument(program.native());
  if (!exec) return std::nullopt;
  for (const auto& argument : arguments) {
    // Checked whether it needs quotes or not: bytes that are not UTF-8 need
    // none, and GLib reads no Exec line that is not UTF-8.
    auto quoted = needs_quotes(argument) ? quote_exec_argument(argument)
                  : can_stand_in_an_entry(argument) ? std::optional<std::string>(argument)
                                                    : std::nullopt;
    if (!quoted) return std::nullopt;
    *exec += ' ';
    *exec += *quoted;
  }
  auto name_value = escape_string_value(name);
  auto exec_value = escape_string_value(*exec);
  if (!name_value || !exec_value) return std::nullopt;
  std::string text = "[Desktop Entry]\nType=Application\nName=";
  text += *name_value;
  text += "\nExec=";
  text += *exec_value;
  text += '\n';
  return text;
}

}  // namespace korrid::platform::desktop_entry

#include "freedesktop/desktop_entry.h"

#include <algorithm>

#include "base/utf8.h"

namespace korrid::platform::desktop_entry {

namespace {

constexpr std::string_view kMainGroup = "Desktop Entry";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_leading(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view trim_trailing(std::string_view s) {
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// A group name holds no brackets and no control characters.
bool valid_group_name(std::string_view name) {
  return !name.empty() && std::none_of(name.begin(), name.end(), [](char c) {
    return c == '[' || c == ']' || is_control(c);
  });
}

// A key is a name, optionally followed by one "[locale]" suffix.
bool valid_key_name(std::string_view key) {
  if (key.empty()) return false;
  auto open = key.find('[');
  auto name = key.substr(0, open);
  if (name.empty() || name.find(']') != std::string_view::npos) return false;
  if (std::any_of(name.begin(), name.end(), is_control)) return false;
  if (open == std::string_view::npos) return true;
  auto locale = key.substr(open + 1);
  return locale.size() >= 2 && locale.back() == ']' &&
         locale.substr(0, locale.size() - 1).find_first_of("[]") == std::string_view::npos;
}

// Characters that make an Exec argument need quotes.
bool needs_quotes(std::string_view argument) {
  return argument.empty() ||
         argument.find_first_of(" \t\n\"'\\><~|&;$*?#()`%=") != std::string_view::npos ||
         std::any_of(argument.begin(), argument.end(), is_control);
}

}  // namespace

std::optional<std::map<std::string, std::string, std::less<>>> read_main_group(
    std::string_view text) {
  std::map<std::string, std::string, std::less<>> keys;
  bool found_main = false;
  bool in_group = false;  // no key may come before the first group
  bool in_main = false;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_leading(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      auto body = trim_trailing(line);
      if (body.back() != ']') return std::nullopt;
      auto name = body.substr(1, body.size() - 2);
      if (!valid_group_name(name)) return std::nullopt;
      in_group = true;
      in_main = name == kMainGroup;
      found_main = found_main || in_main;
      continue;
    }
    auto equals = line.find('=');
    if (equals == std::string_view::npos || !in_group) return std::nullopt;
    auto key = trim_trailing(line.substr(0, equals));
    if (!valid_key_name(key)) return std::nullopt;
    if (in_main) keys.insert_or_assign(std::string(key), std::string(trim_leading(line.substr(equals + 1))));
  }
  if (!found_main) return std::nullopt;
  return keys;
}

std::optional<bool> parse_boolean(std::string_view raw_value) {
  auto value = trim_trailing(raw_value);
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

std::string escape_string_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    switch (value[i]) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      // Readers drop the whitespace that starts a value.
      case ' ': out += i == 0 ? "\\s" : " "; break;
      default: out += value[i];
    }
  }
  return out;
}

std::optional<std::string> quote_exec_argument(std::string_view argument) {
  if (!is_valid_utf8(argument) || argument.find('\0') != std::string_view::npos) return std::nullopt;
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
  if (!is_valid_utf8(name) || name.find('\0') != std::string_view::npos) return std::nullopt;
  auto exec = quote_exec_argument(program.native());
  if (!exec) return std::nullopt;
  for (const auto& argument : arguments) {
    if (!needs_quotes(argument)) {
      *exec += ' ' + argument;
      continue;
    }
    auto quoted = quote_exec_argument(argument);
    if (!quoted) return std::nullopt;
    *exec += ' ' + *quoted;
  }
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + escape_string_value(name) + "\n"
         "Exec=" + escape_string_value(*exec) + "\n";
}

}  // namespace korrid::platform::desktop_entry

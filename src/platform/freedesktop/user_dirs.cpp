#include "freedesktop/user_dirs.h"

#include <string>

namespace korrid::platform {

namespace {

// Undoes the shell quoting inside "..."; none if the quote is not closed.
std::optional<std::string> unquote(std::string_view value) {
  if (value.size() < 2 || value.front() != '"') return std::nullopt;
  std::string out;
  for (size_t i = 1; i < value.size(); ++i) {
    char c = value[i];
    if (c == '"') {
      // Only blanks may follow the closing quote.
      if (value.substr(i + 1).find_first_not_of(" \t") != std::string_view::npos)
        return std::nullopt;
      return out;
    }
    if (c == '\\' && i + 1 < value.size()) {
      char next = value[i + 1];
      if (next == '"' || next == '\\' || next == '$' || next == '`') {
        out += next;
        ++i;
        continue;
      }
    }
    out += c;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> user_dir_from_text(std::string_view text,
                                                        std::string_view key,
                                                        const std::filesystem::path& home) {
  std::optional<std::filesystem::path> found;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);

    auto start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos || line[start] == '#') continue;
    line.remove_prefix(start);
    if (!line.starts_with(key) || line.substr(key.size()).find('=') != 0) continue;
    std::string_view quoted = line.substr(key.size() + 1);
    auto value = unquote(quoted);
    // A NUL would end the path at every system call: whatever it names is
    // not what the file says.
    if (!value || value->find('\0') != std::string::npos) continue;
    // Only a $HOME the shell would expand counts: the test runs on the text
    // before unquoting, so "\$HOME/x" stays the relative path "$HOME/x".
    if (quoted.substr(1).starts_with("$HOME")) {
      std::string_view rest = std::string_view(*value).substr(5);
      if (!rest.empty() && rest.front() != '/') continue;  // "$HOMEX" is no folder of home
      while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
      found = rest.empty() ? home : home / rest;
    } else if (value->starts_with('/')) {
      found = std::filesystem::path(*value);
    }
  }
  return found;
}

}  // namespace korrid::platform

// Fuzzes the reading of user-dirs.dirs.
//
// The input is read as a whole file and, separately, as one folder name
// written into a line the way the shell quotes it. For every input:
//  - the folder found is absolute and holds no NUL byte;
//  - comments, blank lines, other keys' lines and lines that are no
//    assignment, before or after, change nothing; a later line for the key
//    wins;
//  - a name written with the shell's quoting (\" \\ \$ \` escaped) reads
//    back as that very folder when it is absolute, as a folder of home when
//    written after an unescaped $HOME, and as nothing when it is relative;
//    an escaped dollar is a literal, so "\$HOME/x" names no folder. A name
//    that holds a line break or a NUL names none.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "freedesktop/user_dirs.h"
#include "promise.h"

namespace {

using korrid::fuzz::promise;
namespace fs = std::filesystem;

constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR";
const fs::path kHome = "/home/fuzz";

std::optional<fs::path> read(std::string_view text) {
  return korrid::platform::user_dir_from_text(text, kKey, kHome);
}

std::string shell_quoted(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string text_of(const std::optional<fs::path>& p) { return p ? p->native() : "(none)"; }

void check_found(std::string_view text, const std::optional<fs::path>& found) {
  if (!found) return;
  promise(found->is_absolute(), "the folder is absolute", {text, found->native()});
  promise(found->native().find('\0') == std::string::npos, "the folder holds no NUL byte",
          {text, found->native()});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto found = read(text);
  check_found(text, found);

  std::string body(text);
  // A file's last line may lack its line break; what follows starts a line.
  std::string ended = body + "\n";
  for (const std::string& around :
       {"# comment\n\n  \t\nXDG_MUSIC_DIR=\"$HOME/Music\"\n" + ended,
        ended + "\n# " + std::string(kKey) + "=\"/not/this\"\nXDG_DOWNLOAD_DIRX=\"/nor/this\"\n",
        ended + std::string(kKey) + "=/unquoted\n" + std::string(kKey) + "=\"/unclosed\n"}) {
    auto again = read(around);
    promise(again == found, "lines that set no folder for the key change nothing",
            {text, text_of(found), text_of(again)});
  }
  auto later = read(ended + std::string(kKey) + "=\"/later/one\"\n");
  promise(later == fs::path("/later/one"), "a later line for the key wins", {text, text_of(later)});

  // The input as one folder name, quoted as the shell would.
  std::string line = std::string(kKey) + "=" + shell_quoted(text) + "\n";
  auto quoted = read(line);
  check_found(line, quoted);
  // A line break ends the line, and so the quotes, early.
  bool nameable = text.find_first_of(std::string_view("\0\n", 2)) == std::string_view::npos;
  std::optional<fs::path> expected;
  if (nameable && text.starts_with('/')) expected = fs::path(std::string(text));
  promise(quoted == expected, "a quoted name reads back as itself, or as nothing when relative",
          {line, text_of(quoted), text_of(expected)});

  std::string under_home = std::string(kKey) + "=\"$HOME/" + shell_quoted(text).substr(1) + "\n";
  auto home_folder = read(under_home);
  check_found(under_home, home_folder);
  std::string_view rest = text;
  while (rest.starts_with('/')) rest.remove_prefix(1);
  std::optional<fs::path> expected_home;
  if (nameable) expected_home = rest.empty() ? kHome : kHome / std::string(rest);
  promise(home_folder == expected_home, "a quoted name after $HOME/ is a folder of home",
          {under_home, text_of(home_folder), text_of(expected_home)});
  return 0;
}

/*
 * Tests how the download folder is read from user-dirs text. user_dir_from_text takes the text, a
 * key and a home folder, and yields an absolute path or nothing. downloads_folder reads the real
 * file under XDG_CONFIG_HOME. The table covers quoting, $HOME expansion, backslash escapes,
 * repeated keys and NUL bytes, and the second test puts a FIFO where the file belongs.
 */
#include "freedesktop/user_dirs.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/folders.h"

namespace korrid::platform {
namespace {

using namespace std::string_view_literals;

TEST(UserDirs, FindsTheDownloadFolderTheWayXdgUserDirsWritesIt) {
  const std::filesystem::path home = "/home/ana";
  struct Case {
    const char* name;
    std::string_view text;
    std::optional<std::filesystem::path> expected;
  };
  // Only a double-quoted value that is absolute or starts with "$HOME/" counts. A later valid line
  // replaces an earlier one, but an invalid later line leaves the earlier result, as in "escaped
  // $HOME after a folder". A NUL rejects the download value, but a NUL on another key's line does
  // not matter.
  const Case cases[] = {
      {"home relative", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", home / "Downloads"},
      {"absolute", "XDG_DOWNLOAD_DIR=\"/data/dl\"\n", "/data/dl"},
      {"localised with spaces", "XDG_DOWNLOAD_DIR=\"$HOME/T\xC3\xA9l\xC3\xA9\x63hargements x\"",
       home / "T\xC3\xA9l\xC3\xA9\x63hargements x"},
      {"escaped quote and dollar", "XDG_DOWNLOAD_DIR=\"$HOME/a\\\"b\\$c\"", home / "a\"b$c"},
      {"home itself", "XDG_DOWNLOAD_DIR=\"$HOME/\"", home},
      {"comments and other keys", "# x\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                  "  XDG_DOWNLOAD_DIR=\"$HOME/D\"\n", home / "D"},
      {"last one wins", "XDG_DOWNLOAD_DIR=\"$HOME/A\"\nXDG_DOWNLOAD_DIR=\"$HOME/B\"\n",
       home / "B"},
      {"absent", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", std::nullopt},
      {"relative value", "XDG_DOWNLOAD_DIR=\"Downloads\"\n", std::nullopt},
      {"unquoted", "XDG_DOWNLOAD_DIR=$HOME/Downloads\n", std::nullopt},
      {"unterminated quote", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\n", std::nullopt},
      {"$HOME without separator", "XDG_DOWNLOAD_DIR=\"$HOMEX\"\n", std::nullopt},
      {"key prefix only", "XDG_DOWNLOAD_DIRX=\"$HOME/x\"\n", std::nullopt},
      {"empty file", "", std::nullopt},
      // The shell expands only a $HOME written as it is; an escaped one is
      // the literal, relative text "$HOME/x", which names no folder.
      {"escaped $HOME", "XDG_DOWNLOAD_DIR=\"\\$HOME/x\"\n", std::nullopt},
      {"escaped $HOME after a folder", "XDG_DOWNLOAD_DIR=\"/data/dl\"\nXDG_DOWNLOAD_DIR=\"\\$HOME/x\"\n",
       "/data/dl"},
      {"escaped $ of an absolute path", "XDG_DOWNLOAD_DIR=\"/srv/\\$HOME\"\n", "/srv/$HOME"},
      {"NUL in an absolute value", "XDG_DOWNLOAD_DIR=\"/data/dl\0/x\"\n"sv, std::nullopt},
      {"NUL in a home value", "XDG_DOWNLOAD_DIR=\"$HOME/D\0x\"\n"sv, std::nullopt},
      {"NUL elsewhere in the file", "XDG_DESKTOP_DIR=\"\0\"\nXDG_DOWNLOAD_DIR=\"$HOME/D\"\n"sv,
       home / "D"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(user_dir_from_text(c.text, "XDG_DOWNLOAD_DIR", home), c.expected) << c.name;
}

TEST(UserDirs, AFifoInPlaceOfTheFileIsNoDownloadsFolderAndDoesNotWait) {
  char pattern[] = "/tmp/korrid-user-dirs-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  std::filesystem::path config = pattern;
  // Opening a FIFO to read blocks until a writer comes. If downloads_folder waits on it, the alarm
  // ends the run after 20 seconds instead of letting it hang.
  ASSERT_EQ(::mkfifo((config / "user-dirs.dirs").c_str(), 0600), 0);
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  ::alarm(20);
  EXPECT_EQ(downloads_folder(), std::nullopt);
  ::alarm(0);
  ::unsetenv("XDG_CONFIG_HOME");
  std::filesystem::remove_all(config);
}

}  // namespace
}  // namespace korrid::platform

// The autostart entry's rules, held against GLib: its key file reader is
// what GNOME reads autostart entries with, and its launcher is what runs
// them at login.
#include "freedesktop/desktop_entry.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korrid {
namespace {

namespace fs = std::filesystem;
namespace de = platform::desktop_entry;
using namespace std::string_literals;

// GLib's answer for the same text: loads as a key file, has the group, and
// neither switch is off (a value that is not a boolean keeps the default).
bool glib_reads_enabled(const std::string& text) {
  GKeyFile* file = g_key_file_new();
  bool enabled = false;
  // A text that fails to load or lacks the main group counts as disabled, as the "empty file" and
  // "only another group" rows expect.
  if (g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, nullptr) &&
      g_key_file_has_group(file, "Desktop Entry")) {
    // g_key_file_get_boolean sets an error both for a missing key and for a value that is no
    // boolean. Both take the fallback.
    auto flag = [&](const char* key, bool fallback) {
      GError* error = nullptr;
      bool value = g_key_file_get_boolean(file, "Desktop Entry", key, &error);
      if (error) {
        g_error_free(error);
        return fallback;
      }
      return value;
    };
    // For example, "Hidden=True" is no boolean, so Hidden falls back to false and the entry stays
    // enabled.
    enabled = !flag("Hidden", false) && flag("X-GNOME-Autostart-enabled", true);
  }
  g_key_file_free(file);
  return enabled;
}

TEST(DesktopEntryTest, AutostartEntryReadsAsTheDesktopReadsIt) {
  struct Case {
    const char* name;
    std::string text;
    bool enabled;
  };
  // Each row is checked twice, against autostart_entry_enabled and against GLib, so the table
  // itself must match GLib's reading. The later rows pin down GLib's quirks: a NUL ends what is
  // read of a line, a non-UTF-8 Encoding in the main group stops the whole file loading, and a
  // bare CR at the end disables.
  const Case cases[] = {
      {"empty file", "", false},
      {"just the group", "[Desktop Entry]\n", true},
      {"another program's entry", "[Desktop Entry]\nType=Application\nName=Other\nExec=/usr/bin/other\n", true},
      {"comments and blank lines first", "# made by hand\n\n   \n[Desktop Entry]\nExec=x\n", true},
      {"no line break at the end", "[Desktop Entry]\nExec=x", true},
      {"main group after another", "[Other]\nA=1\n[Desktop Entry]\nExec=x\n", true},
      {"only another group", "[Desktop Action new]\nExec=x\n", false},
      {"key before any group", "Exec=x\n[Desktop Entry]\n", false},
      {"line that is no key", "[Desktop Entry]\nExec\n", false},
      {"empty key", "[Desktop Entry]\n=x\n", false},
      {"unterminated group header", "[Desktop Entry\nExec=x\n", false},
      {"text after the group header", "[Desktop Entry] x\nExec=x\n", false},
      {"empty group name", "[]\n[Desktop Entry]\n", false},
      {"broken locale suffix", "[Desktop Entry]\nName[=x\n", false},
      {"an executable, not an entry", std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10), false},
      {"Hidden=true", "[Desktop Entry]\nHidden=true\n", false},
      {"Hidden=1", "[Desktop Entry]\nHidden=1\n", false},
      {"Hidden with spaces around =", "[Desktop Entry]\nHidden = true\n", false},
      {"Hidden with trailing blanks", "[Desktop Entry]\nHidden=true \t\n", false},
      {"Hidden indented", "[Desktop Entry]\n  Hidden=true\n", false},
      {"Hidden on a CRLF line", "[Desktop Entry]\r\nHidden=true\r\n", false},
      {"Hidden=false", "[Desktop Entry]\nHidden=false\n", true},
      {"Hidden=True is no boolean", "[Desktop Entry]\nHidden=True\n", true},
      {"localised Hidden is another key", "[Desktop Entry]\nHidden[de]=true\n", true},
      {"Hidden in another group", "[Desktop Entry]\n[Desktop Action x]\nHidden=true\n", true},
      {"last of two values wins", "[Desktop Entry]\nHidden=true\nHidden=false\n", true},
      {"group opened again", "[Desktop Entry]\nHidden=false\n[X]\n[Desktop Entry]\nHidden=true\n", false},
      {"GNOME switch off", "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
      {"GNOME switch 0", "[Desktop Entry]\nX-GNOME-Autostart-enabled=0\n", false},
      {"GNOME switch on", "[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", true},
      {"GNOME switch not a boolean", "[Desktop Entry]\nX-GNOME-Autostart-enabled=no\n", true},
      // Where GLib's reading is looser or stricter than the Desktop Entry standard.
      {"a tab inside a key name", "[Desktop Entry]\nA\tB=1\n", true},
      {"a control character inside a key name", "[Desktop Entry]\nA\x01=1\n", true},
      {"a vertical tab before a key is part of it", "[Desktop Entry]\n\vHidden=true\n", true},
      {"an empty locale", "[Desktop Entry]\nName[]=x\n", true},
      {"a locale with a space", "[Desktop Entry]\nName[a b]=x\n", false},
      {"a locale of a broken character", "[Desktop Entry]\nName[\xC3]=x\n", false},
      {"a locale with stray continuation bytes", "[Desktop Entry]\nName[a\x80\x80]=x\n", true},
      {"a space before a locale", "[Desktop Entry]\nName [de]=x\n", false},
      {"Encoding ISO-8859-1", "[Desktop Entry]\nEncoding=ISO-8859-1\n", false},
      {"Encoding utf-8", "[Desktop Entry]\nEncoding=utf-8\n", true},
      {"Encoding UTF-8 with a blank after it", "[Desktop Entry]\nEncoding=UTF-8 \n", false},
      {"Encoding in a later group", "[Desktop Entry]\n[X]\nEncoding=ISO-8859-1\n", true},
      {"Encoding in the first group, opened again", "[X]\n[Desktop Entry]\n[X]\nEncoding=x\n", false},
      {"a NUL after the group header", "[Desktop Entry]\0junk\nHidden=false\n"s, true},
      {"a ']' after that NUL", "[Desktop Entry]\0x]\n"s, false},
      {"a NUL starts a comment", "[Desktop Entry]\n \0Hidden=true\n"s, true},
      {"a NUL ends a value", "[Desktop Entry]\nHidden=true\0x\n"s, false},
      {"a NUL in the Encoding", "[Desktop Entry]\nEncoding=UTF-8\0\n"s, false},
      {"a form feed before a value", "[Desktop Entry]\nHidden=\ftrue\n", false},
      {"a form feed after a value", "[Desktop Entry]\nHidden=true\f\n", false},
      {"a form feed before the group header", "\f[Desktop Entry]\nHidden=false\n", true},
      {"a form feed after the group header", "[Desktop Entry]\f\n", false},
      {"a last line ending in a bare CR", "[Desktop Entry]\r", false},
      {"a last value ending in a bare CR", "[Desktop Entry]\nHidden=true\r", false},
      {"two CRs before the line feed", "[Desktop Entry]\r\r\n", false},
      {"continuation bytes after ']'", "[Desktop Entry]\x80\xBF \x80\nHidden=false\n", true},
      {"another non-UTF-8 byte after ']'", "[Desktop Entry]\xC3\n", false},
      {"a group name that is not UTF-8", "[Desktop \xFF Entry]\n", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(de::autostart_entry_enabled(c.text), c.enabled) << c.name;
    EXPECT_EQ(glib_reads_enabled(c.text), c.enabled) << c.name << " (GLib disagrees with the table)";
  }
}

// GLib's keys and raw values of the main group, every translation kept.
std::optional<std::map<std::string, std::string, std::less<>>> glib_main_group(const std::string& text) {
  GKeyFile* file = g_key_file_new();
  std::optional<std::map<std::string, std::string, std::less<>>> keys;
  // KEEP_TRANSLATIONS keeps the locale-suffixed keys that GLib would otherwise drop for other
  // locales, so the comparison sees every key.
  if (g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_KEEP_TRANSLATIONS,
                                nullptr) &&
      g_key_file_has_group(file, "Desktop Entry")) {
    // A loaded main group with no keys gives an empty map, while none means GLib refused the text
    // or found no main group.
    keys.emplace();
    gchar** names = g_key_file_get_keys(file, "Desktop Entry", nullptr, nullptr);
    for (gchar** name = names; *name; ++name) {
      gchar* value = g_key_file_get_value(file, "Desktop Entry", *name, nullptr);
      keys->emplace(*name, value);
      g_free(value);
    }
    g_strfreev(names);
  }
  g_key_file_free(file);
  return keys;
}

TEST(DesktopEntryTest, ReadsTheSameKeysAndValuesAsGLib) {
  // GLib loads each text, so a mismatch is a difference in reading, not in refusing. The texts
  // cover blanks and form feeds around keys and values, CR line ends, NULs, a reopened group,
  // repeated keys, invalid bytes and a mixed-case Encoding.
  const std::string texts[] = {
      "[Desktop Entry]\nName=Korrid\nExec=\"/opt/k\" --hidden\n",
      "[Desktop Entry]\n  Name =  \f Korrid \t\nComment=x\\sy\n",
      "[Desktop Entry]\nName=a\nName=b\n[Other]\nName=c\n[Desktop Entry]\nIcon=i\n",
      "[Desktop Entry]\nName[de]=x\nName[sr@latin]=y\nName[]=z\nName[\xC3\xA9]=w\n",
      "[Desktop Entry]\nA\tB=1\n\vC=2\nD\x7F=3\nE\x0B =4\n",
      "[Desktop Entry]\nA=1\r\nB=2\r\r\nC=3\r",
      "[Desktop Entry]\0 ignored\nA=b\0c\nB=\0\n"s,
      "\r\f\t [Desktop Entry] \t\x80\nA=1\n",
      "# comment\n\n[Desktop Entry]\n#Name=x\n   \nName==x=\n",
      "[Desktop Entry]\nH\xFFidden=true\nName=\xFF\n",
      "[Desktop Entry]\nEncoding=uTf-8\nName=x\n",
  };
  for (const auto& text : texts) {
    auto ours = de::read_main_group(text);
    auto glib = glib_main_group(text);
    // If GLib refuses a text, the example itself is bad, whatever read_main_group does with it.
    ASSERT_TRUE(glib) << "GLib does not load the case: " << text;
    EXPECT_EQ(ours, glib) << text;
  }
}

TEST(DesktopEntryTest, ExecLineQuotesThePathAndEscapesBothLayers) {
  struct Case {
    const char* program;
    const char* exec_line;
  };
  // The path always goes in double quotes. A quote, $, ` or backslash first takes a backslash for
  // the quoting, then every backslash is doubled again for the key file's string escapes. So
  // "/a\"b" becomes "/a\\\"b", % is doubled for field codes, and newline and tab become the key
  // file's \n and \t.
  const Case cases[] = {
      {"/opt/korrid/korrid-cloud", R"(Exec="/opt/korrid/korrid-cloud" --hidden)"},
      {"/opt/Korrid Cloud/korrid", R"(Exec="/opt/Korrid Cloud/korrid" --hidden)"},
      {"/a\"b", R"(Exec="/a\\"b" --hidden)"},
      {"/a$b", R"(Exec="/a\\$b" --hidden)"},
      {"/a`b", R"(Exec="/a\\`b" --hidden)"},
      // One backslash: escaped for the quotes, then both for the file.
      {"/a\\b", R"(Exec="/a\\\\b" --hidden)"},
      {"/a%b", R"(Exec="/a%%b" --hidden)"},
      {"/a\nb", R"(Exec="/a\nb" --hidden)"},
      {"/a\tb", R"(Exec="/a\tb" --hidden)"},
  };
  const std::string arguments[] = {"--hidden"};
  for (const auto& c : cases) {
    auto text = de::autostart_entry_text("Tarnowell Korrid", c.program, arguments);
    ASSERT_TRUE(text) << c.program;
    EXPECT_EQ(*text, std::string("[Desktop Entry]\nType=Application\nName=Tarnowell Korrid\n") +
                         c.exec_line + "\n")
        << c.program;
  }
}

TEST(DesktopEntryTest, TextThatCannotStandInAnEntryIsRefused) {
  const std::string arguments[] = {"--hidden"};
  // An 0xFF byte, a lead byte cut off at the end, and an encoded surrogate in the name are not
  // well-formed UTF-8, so no entry text comes out.
  EXPECT_FALSE(de::autostart_entry_text("Korrid", "/opt/k\xff/korrid", arguments));
  EXPECT_FALSE(de::autostart_entry_text("Korrid", "/opt/\xc3", arguments));
  EXPECT_FALSE(de::autostart_entry_text("Korrid \xed\xa0\x80", "/opt/korrid", arguments));
  // No quoting can carry a NUL, since the value would end there.
  EXPECT_FALSE(de::quote_exec_argument(std::string_view("a\0b", 3)));
  // Only the leading space becomes \s, and the trailing one is written as it is.
  EXPECT_EQ(de::escape_string_value(" Korrid "), "\\sKorrid ");
  // An argument that needs no quotes is no less checked.
  const std::string not_utf8[] = {"--x\xff"};
  EXPECT_FALSE(de::autostart_entry_text("Korrid", "/opt/korrid", not_utf8));
  const std::string nul[] = {"a\0b"s};
  EXPECT_FALSE(de::autostart_entry_text("Korrid", "/opt/korrid", nul));
  // GLib drops a form feed that starts a value and has no escape for one.
  EXPECT_FALSE(de::escape_string_value("\fKorrid"));
  EXPECT_FALSE(de::autostart_entry_text("\fKorrid", "/opt/korrid", arguments));
}

// What GLib reads back from an entry: its Name, and its Exec split into
// words as the launcher splits it, "%%" read as "%".
struct ReadBack {
  std::string name;
  std::vector<std::string> exec;
  bool operator==(const ReadBack&) const = default;
};

std::optional<ReadBack> glib_reads_back(const std::string& text) {
  GKeyFile* file = g_key_file_new();
  std::optional<ReadBack> read;
  gchar* name = nullptr;
  gchar* exec = nullptr;
  gchar** argv = nullptr;
  // Each step runs only when the one before succeeded. The frees after the if cover whatever got
  // set, and g_free and g_strfreev accept null, so a partial run still cleans up.
  if (g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, nullptr) &&
      (name = g_key_file_get_string(file, "Desktop Entry", "Name", nullptr)) &&
      (exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr)) &&
      g_shell_parse_argv(exec, nullptr, &argv, nullptr)) {
    read.emplace(ReadBack{name, {}});
    for (gchar** word = argv; *word; ++word) {
      std::string expanded;
      for (const char* c = *word; *c; ++c) {
        expanded += *c;
        // The first % is kept and the next one skipped, so "%%u" reads back as "%u" and "100%%" as
        // "100%". A lone % is copied as it is.
        if (c[0] == '%' && c[1] == '%') ++c;
      }
      read->exec.push_back(expanded);
    }
  }
  g_strfreev(argv);
  g_free(exec);
  g_free(name);
  g_key_file_free(file);
  return read;
}

TEST(DesktopEntryTest, GLibReadsBackTheNameAndArgumentsThatWereWritten) {
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
  };
  // Names and arguments carry blanks, vertical tabs, form feeds, CR/LF, backslashes, quotes, shell
  // characters and %. Each must come back from GLib byte for byte, after the program path.
  const Case cases[] = {
      {"Tarnowell Korrid", {"--hidden"}},
      {"\vKorrid", {"\v", "\vx"}},
      {"Korrid\f", {"\fx", "x\f", "\f"}},
      {" \fKorrid", {" x", "x "}},
      {"\tKorrid\t", {"\t", "a\tb"}},
      {"\r\nKorrid\r", {"\r", "\n", "a\r\nb"}},
      {"a\\b\\s;c", {"\\", "\\s", "a;b"}},
      {"\xC3\xA9quipe", {"\xC3\xA9", "%u", "100%", "%%"}},
      {"x", {"", "\"", "'", "$HOME", "`id`", "#", "a=b"}},
  };
  for (const auto& c : cases) {
    auto text = de::autostart_entry_text(c.name, "/opt/k/korrid", c.arguments);
    ASSERT_TRUE(text) << c.name;
    std::vector<std::string> exec{"/opt/k/korrid"};
    exec.insert(exec.end(), c.arguments.begin(), c.arguments.end());
    EXPECT_EQ(glib_reads_back(*text), (ReadBack{c.name, exec})) << *text;
  }
}

// Runs the entry the way GNOME's session does at login and returns the
// arguments the program got (argv[0] included).
std::vector<std::string> launch_like_the_desktop(const fs::path& entry, const fs::path& record) {
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
  if (!info) return {"<GLib did not load the entry>"};
  GAppLaunchContext* context = g_app_launch_context_new();
  // The script writes its arguments to the file this variable names. Setting it on the launch
  // context gives it to the child only.
  g_app_launch_context_setenv(context, "KORRID_ARGV_OUT", record.c_str());
  GPid pid = 0;
  GError* error = nullptr;
  // DO_NOT_REAP_CHILD leaves the child for the waitpid below, and the callback stores its pid
  // there. Without the wait, the record could be read before the script has written it.
  bool launched = g_desktop_app_info_launch_uris_as_manager(
      info, nullptr, context, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
      [](GDesktopAppInfo*, GPid child, gpointer data) { *static_cast<GPid*>(data) = child; }, &pid,
      &error);
  g_object_unref(context);
  g_object_unref(info);
  if (!launched) {
    std::string message = error ? error->message : "?";
    if (error) g_error_free(error);
    return {"<launch failed: " + message + ">"};
  }
  ::waitpid(pid, nullptr, 0);
  // The words are NUL-separated as printf '%s\0' wrote them, so a path with a newline comes back
  // as one word.
  std::ifstream in(record, std::ios::binary);
  std::vector<std::string> argv;
  std::string word;
  while (std::getline(in, word, '\0')) argv.push_back(word);
  return argv;
}

TEST(DesktopEntryTest, DesktopRunsAwkwardPathsAsOneArgument) {
  char pattern[] = "/tmp/korrid-entry-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path root = pattern;
  // '%' is left out: GLib's loader looks for the program before it expands
  // field codes, so no path with '%%' loads there at all.
  const std::string names[] = {
      "with space",    "double\"quote", "single'quote", "dollar$HOME",  "back\\slash",
      "trailing\\",    "back`tick`",    "new\nline",    "tab\there",    " leading space",
      "#;&|<>()*?~=",  "équipe ünï",    "\\$HOME\\\"",
  };
  const std::string arguments[] = {"--hidden"};
  for (const auto& name : names) {
    auto folder = root / name;
    fs::create_directories(folder);
    auto program = folder / (name + "-bin");
    {
      std::ofstream script(program);
      // $0 is the path the launcher ran, so the first word must equal the program path exactly,
      // awkward characters and all.
      script << "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > \"$KORRID_ARGV_OUT\"\n";
    }
    // Replacing the permissions with 0755 makes the script runnable whatever the umask left.
    fs::permissions(program, fs::perms(0755), fs::perm_options::replace);
    auto text = de::autostart_entry_text("Tarnowell Korrid", program, arguments);
    ASSERT_TRUE(text) << name;
    // Every name reuses one entry file and one record. Removing the record after each launch keeps
    // a failed launch from showing the previous name's arguments.
    auto entry = root / "korrid.desktop";
    std::ofstream(entry, std::ios::binary) << *text;

    auto argv = launch_like_the_desktop(entry, root / "argv");
    EXPECT_EQ(argv, (std::vector<std::string>{program.string(), "--hidden"})) << name << "\n" << *text;
    fs::remove(root / "argv");
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace korrid

// The autostart entry on a config home of the test's own.
#include "platform/login_start_entry.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/executable.h"

namespace korrid {
namespace {

namespace fs = std::filesystem;
using platform::login_start_entry_enabled;
using platform::write_login_start_entry;

// The entry file is expected at <config>/autostart/<application_id>.desktop, and its Exec is
// expected to be the executable's path followed by these arguments.
const platform::LoginStartEntry kEntry{.display_name = "Tarnowell Korrid",
                                       .application_id = "com.tarnowell.KorridCloud",
                                       .arguments = {"--hidden"}};

// Returns an empty string for a missing or unreadable file.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates or truncates the file; write fails silently where a folder stands in its place.
void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class LoginStartTest : public ::testing::Test {
 public:
  // XDG_CONFIG_HOME points at a folder that is not yet created, so tests can check which folders
  // are made and with what mode.
  void SetUp() override {
    char pattern[] = "/tmp/korrid-login-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    config_ = root_ / "config";
    ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_CONFIG_HOME");
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path folder() const { return config_ / "autostart"; }
  fs::path file() const { return folder() / "com.tarnowell.KorridCloud.desktop"; }
  void make_folder() const { fs::create_directories(folder()); }

  // The written entry as GLib reads it: its Exec split into arguments.
  void expect_our_entry() const {
    // Reads the file back as GLib does and splits Exec the way a shell would, so quoting of a path
    // with spaces is checked; it also requires the entry to count as on and the autostart folder
    // to hold nothing but it, so that no temporary file is left.
    GKeyFile* key_file = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_file(key_file, file().c_str(), G_KEY_FILE_NONE, nullptr))
        << read(file());
    auto get = [&](const char* key) {
      gchar* value = g_key_file_get_string(key_file, "Desktop Entry", key, nullptr);
      std::string s = value ? value : "<absent>";
      g_free(value);
      return s;
    };
    EXPECT_EQ(get("Type"), "Application");
    EXPECT_EQ(get("Name"), "Tarnowell Korrid");
    gchar** argv = nullptr;
    ASSERT_TRUE(g_shell_parse_argv(get("Exec").c_str(), nullptr, &argv, nullptr)) << get("Exec");
    std::vector<std::string> args(argv, argv + g_strv_length(argv));
    g_strfreev(argv);
    g_key_file_free(key_file);
    EXPECT_EQ(args, (std::vector<std::string>{platform::executable_path()->string(), "--hidden"}));
    EXPECT_TRUE(login_start_entry_enabled(kEntry));
    for (const auto& entry : fs::directory_iterator(folder()))
      EXPECT_EQ(entry.path().filename(), file().filename()) << "left behind: " << entry.path();
  }

  fs::path root_, config_;
};

TEST_F(LoginStartTest, WhatCountsAsSwitchedOn) {
  struct Case {
    const char* name;
    std::function<void(LoginStartTest&)> prepare;
    bool enabled;
  };
  // An entry counts as on when a readable desktop file is there and is not marked Hidden, even if
  // it starts another program; an empty file, a folder, a FIFO or a dangling link counts as off,
  // while a link to a real entry counts as on.
  const Case cases[] = {
      {"no config home", [](LoginStartTest&) {}, false},
      {"no autostart folder", [](LoginStartTest& t) { fs::create_directories(t.config_); }, false},
      {"no entry", [](LoginStartTest& t) { t.make_folder(); }, false},
      {"another program's entry", [](LoginStartTest& t) {
         t.make_folder();
         write(t.file(), "[Desktop Entry]\nType=Application\nExec=/elsewhere/old-korrid\n");
       }, true},
      {"empty file", [](LoginStartTest& t) { t.make_folder(); write(t.file(), ""); }, false},
      {"switched off by the desktop", [](LoginStartTest& t) {
         t.make_folder();
         write(t.file(), "[Desktop Entry]\nExec=x\nHidden=true\n");
       }, false},
      {"a folder in its place", [](LoginStartTest& t) { fs::create_directories(t.file()); }, false},
      {"a FIFO in its place", [](LoginStartTest& t) {
         t.make_folder();
         ::mkfifo(t.file().c_str(), 0600);
       }, false},
      {"a link to an entry", [](LoginStartTest& t) {
         t.make_folder();
         write(t.root_ / "real.desktop", "[Desktop Entry]\nExec=x\n");
         fs::create_symlink(t.root_ / "real.desktop", t.file());
       }, true},
      {"a dangling link", [](LoginStartTest& t) {
         t.make_folder();
         fs::create_symlink(t.root_ / "nowhere.desktop", t.file());
       }, false},
  };
  for (const auto& c : cases) {
    fs::remove_all(config_);
    c.prepare(*this);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(login_start_entry_enabled(kEntry), c.enabled) << c.name;
    // The one-second bound catches a check that opens the FIFO, since opening one for reading
    // blocks until a writer appears.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << c.name;
  }
}

TEST_F(LoginStartTest, SwitchingOnWritesOurEntryOverWhateverWasThere) {
  struct Case {
    const char* name;
    std::function<void(LoginStartTest&)> prepare;
  };
  // Whatever was in the entry's place, whether garbage, an entry switched off, or an entry with an
  // old path, switching on must leave exactly our entry.
  const Case cases[] = {
      {"no config home at all", [](LoginStartTest&) {}},
      {"no autostart folder", [](LoginStartTest& t) { fs::create_directories(t.config_); }},
      {"not an entry", [](LoginStartTest& t) { t.make_folder(); write(t.file(), "garbage\n"); }},
      {"switched off by the desktop", [](LoginStartTest& t) {
         t.make_folder();
         write(t.file(), "[Desktop Entry]\nExec=x\nX-GNOME-Autostart-enabled=false\n");
       }},
      {"an older entry of ours", [](LoginStartTest& t) {
         t.make_folder();
         write(t.file(), "[Desktop Entry]\nExec=\"/moved/away/korrid-cloud\" --hidden\n");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(config_);
    c.prepare(*this);
    write_login_start_entry(kEntry, true);
    expect_our_entry();
  }
}

TEST_F(LoginStartTest, FoldersMadeOnTheUsersBehalfArePrivate) {
  write_login_start_entry(kEntry, true);
  // Both the config home and the autostart folder are missing before the write, so each one is
  // created by it and must be 0700.
  for (const auto& made : {config_, folder()}) {
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
  }
}

// The link is swapped for a regular file, and the file it pointed to keeps its content.
TEST_F(LoginStartTest, SwitchingOnReplacesALinkNotItsTarget) {
  make_folder();
  auto target = root_ / "someone-elses.desktop";
  write(target, "[Desktop Entry]\nExec=/usr/bin/other\n");
  fs::create_symlink(target, file());
  write_login_start_entry(kEntry, true);
  EXPECT_FALSE(fs::is_symlink(file()));
  expect_our_entry();
  EXPECT_EQ(read(target), "[Desktop Entry]\nExec=/usr/bin/other\n");
}

TEST_F(LoginStartTest, SwitchingOffRemovesTheEntryAndIsQuietWhenThereIsNone) {
  write_login_start_entry(kEntry, false);
  // Switching off with nothing there must not create folders.
  EXPECT_FALSE(fs::exists(config_)) << "switching off created folders";

  write_login_start_entry(kEntry, true);
  write_login_start_entry(kEntry, false);
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_FALSE(login_start_entry_enabled(kEntry));
  // Switching off a second time succeeds with no entry present and leaves the autostart folder in
  // place.
  write_login_start_entry(kEntry, false);
  EXPECT_TRUE(fs::is_directory(folder()));
}

TEST_F(LoginStartTest, FailuresLeaveThingsAsTheyWere) {
  // The autostart "folder" is a file: nothing can be written below it.
  fs::create_directories(config_);
  // The entry cannot be written while a file stands where the autostart folder should be, and that
  // file must keep its content.
  write(folder(), "not a folder");
  write_login_start_entry(kEntry, true);
  EXPECT_EQ(read(folder()), "not a folder");
  EXPECT_FALSE(login_start_entry_enabled(kEntry));

  // A folder where the entry should be is not replaced by it.
  fs::remove(folder());
  fs::create_directories(file());
  // Switching on must not replace the folder that stands where the entry should be, and must leave
  // nothing else behind in the autostart folder.
  write_login_start_entry(kEntry, true);
  EXPECT_TRUE(fs::is_directory(file()));
  EXPECT_FALSE(login_start_entry_enabled(kEntry));
  for (const auto& entry : fs::directory_iterator(folder()))
    EXPECT_EQ(entry.path(), file()) << "left behind: " << entry.path();
}

}  // namespace
}  // namespace korrid

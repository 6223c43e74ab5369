// The tray menu's handler: what each click does, and where the check mark
// of "Start at login" ends up. The start-at-login entry is the real one, on
// a config home of the test's own; only the window, the quit and the mark
// are recorded instead of carried out.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app/login_start.h"
#include "app/tray_menu.h"

namespace korrid {
namespace {

namespace fs = std::filesystem;

enum class Entry { Absent, Ours, Invalid, SwitchedOff, Unwritable };

struct Recorded {
  int shown = 0;
  int quit = 0;
  std::optional<bool> mark;
};

class TrayMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/korrid-tray-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_CONFIG_HOME");
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  void prepare(Entry entry) {
    fs::remove_all(root_ / "autostart");
    auto file = root_ / "autostart" / "com.tarnowell.KorridCloud.desktop";
    switch (entry) {
      case Entry::Absent: return;
      case Entry::Ours: app::set_login_start(true); return;
      case Entry::Invalid:
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "REG_DWORD 1\n";
        return;
      case Entry::SwitchedOff:
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "[Desktop Entry]\nExec=korrid-cloud\nHidden=true\n";
        return;
      case Entry::Unwritable:
        std::ofstream(root_ / "autostart") << "a file where the folder belongs\n";
        return;
    }
  }

  Recorded click(const std::string& id) {
    Recorded recorded;
    app::TrayMenuTarget target{
        .show_main_window = [&] { ++recorded.shown; },
        .quit = [&] { ++recorded.quit; },
        .set_login_checked = [&](bool checked) { recorded.mark = checked; },
    };
    app::on_tray_menu_event(target, shell::MenuEvent{id});
    return recorded;
  }

  fs::path root_;
};

TEST_F(TrayMenuTest, EachItemDoesItsOneThing) {
  struct Case {
    const char* id;
    int shown;
    int quit = 0;
  };
  const Case cases[] = {
      {"open", 1, 0},
      {"quit", 0, 1},
      // Ids match byte for byte.
      {"Open", 0, 0},
      {"QUIT", 0, 0},
      {"quit ", 0, 0},
      {"", 0, 0},
      {"main", 0, 0},
  };
  for (const auto& c : cases) {
    prepare(Entry::Ours);
    auto recorded = click(c.id);
    EXPECT_EQ(recorded.shown, c.shown) << c.id;
    EXPECT_EQ(recorded.quit, c.quit) << c.id;
    EXPECT_EQ(recorded.mark, std::nullopt) << c.id;
    EXPECT_TRUE(app::is_login_start_enabled()) << c.id << " changed start at login";
  }
}

TEST_F(TrayMenuTest, LoginClickInvertsTheEntryAsFoundAndMarksTheStateReadBack) {
  struct Case {
    const char* name;
    Entry before;
    bool mark;         // what the handler sets: the entry as read back
    bool enabled_after;
  };
  const Case cases[] = {
      {"absent: switched on", Entry::Absent, true, true},
      {"ours: switched off", Entry::Ours, false, false},
      {"not an entry counts as off: switched on", Entry::Invalid, true, true},
      {"switched off by the desktop: switched on", Entry::SwitchedOff, true, true},
      // The write fails: the mark shows the entry that is still off, not
      // the request.
      {"unwritable: mark stays off", Entry::Unwritable, false, false},
  };
  for (const auto& c : cases) {
    prepare(c.before);
    auto recorded = click("login");
    EXPECT_EQ(recorded.mark, c.mark) << c.name;
    EXPECT_EQ(app::is_login_start_enabled(), c.enabled_after) << c.name;
    EXPECT_EQ(recorded.shown, 0) << c.name;
    EXPECT_EQ(recorded.quit, 0) << c.name;
  }
}

TEST_F(TrayMenuTest, SuccessiveClicksFollowTheEntryNotTheMark) {
  prepare(Entry::Absent);
  EXPECT_EQ(click("login").mark, true);
  EXPECT_EQ(click("login").mark, false);
  EXPECT_EQ(click("login").mark, true);
  // Another program removes the entry behind our back: the next click
  // switches on again instead of off.
  prepare(Entry::Absent);
  EXPECT_EQ(click("login").mark, true);
  EXPECT_TRUE(app::is_login_start_enabled());
}

}  // namespace
}  // namespace korrid

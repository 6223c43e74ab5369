// korrid-cloud.exe with its WebView2 shell, started as a user would, on a
// system without the WebView2 Runtime (none can be had under Wine): the
// shell's dialog, what stays behind, the exit statuses and the hand-over.
#include <gtest/gtest.h>
#include <windows.h>

#include <thread>

#include "support.h"

namespace {

using namespace korrid::test;
using namespace std::chrono_literals;

const std::wstring kRuntimeText =
    L"Tarnowell Korrid needs the Microsoft Edge WebView2 Runtime, which is not installed on this "
    L"computer.\n\nInstall the WebView2 Runtime from Microsoft, then start Tarnowell Korrid again.";

fs::path executable() { return wine_path(KORRID_CLOUD_EXE); }

struct TopWindow {
  HWND handle;
  std::wstring klass, title;
  bool visible;
};

std::vector<TopWindow> windows_of(DWORD process) {
  struct Search {
    DWORD process;
    std::vector<TopWindow> found;
  } search{process, {}};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner != s.process) return TRUE;
        wchar_t klass[256] = {}, title[256] = {};
        GetClassNameW(window, klass, 256);
        GetWindowTextW(window, title, 256);
        s.found.push_back({window, klass, title, IsWindowVisible(window) != FALSE});
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::vector<TopWindow> visible_windows_of(DWORD process) {
  auto all = windows_of(process);
  std::erase_if(all, [](const TopWindow& w) { return !w.visible; });
  return all;
}

std::optional<TopWindow> wait_for_dialog(const Process& process, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end && process.running()) {
    for (const auto& window : windows_of(process.id()))
      if (window.klass == L"#32770" && window.visible) return window;
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

// A message box's text is its static control 0xFFFF.
std::wstring dialog_text(HWND dialog) {
  wchar_t text[1024] = {};
  GetDlgItemTextW(dialog, 0xFFFF, text, 1024);
  return text;
}

void press_ok(HWND dialog) { PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); }

int count_dialogs(DWORD process) {
  int n = 0;
  for (const auto& window : windows_of(process))
    if (window.klass == L"#32770" && window.visible) ++n;
  return n;
}

bool has_application_window(DWORD process) {
  for (const auto& window : windows_of(process))
    if (window.klass == L"KorridCloudWindow") return true;
  return false;
}

TEST(KorridCloudExe, WithoutTheRuntimeTheDialogComesOnceThenStartUpEnds101) {
  ScratchFolder folder;
  auto process = Process::start(executable(), {L"some", L"other", L"argument"}, folder.path());
  ASSERT_TRUE(process.started());
  auto dialog = wait_for_dialog(process, 60s);
  ASSERT_TRUE(dialog) << "no dialog; output: " << process.output();
  EXPECT_EQ(dialog->title, L"Tarnowell Korrid");
  EXPECT_EQ(dialog_text(dialog->handle), kRuntimeText);
  // Nothing was built before the engine was found missing.
  EXPECT_FALSE(has_application_window(process.id()));
  EXPECT_EQ(count_dialogs(process.id()), 1);
  press_ok(dialog->handle);
  auto status = process.wait(30s);
  ASSERT_TRUE(status.has_value()) << "still running after the dialog";
  EXPECT_EQ(*status, 101u);
  auto lines = split_lines(process.output());
  ASSERT_EQ(lines.size(), 1u) << process.output();
  EXPECT_EQ(lines[0].rfind("error while running the setup hook: the WebView2 Runtime is not installed: ", 0), 0u)
      << lines[0];
  EXPECT_NE(lines[0].find("(os error 2)"), std::string::npos) << lines[0];
}

// The loader beside the program is part of it: without it the program says
// which file it could not load.
TEST(KorridCloudExe, WithoutItsLoaderItSaysWhichFileIsMissing) {
  ScratchFolder folder;
  const fs::path alone = folder.path() / L"korrid-cloud.exe";
  ASSERT_TRUE(CopyFileW(executable().c_str(), alone.c_str(), FALSE));
  auto process = Process::start(alone, {}, folder.path());
  ASSERT_TRUE(process.started());
  auto dialog = wait_for_dialog(process, 60s);
  ASSERT_TRUE(dialog) << "no dialog; output: " << process.output();
  const std::wstring text = dialog_text(dialog->handle);
  EXPECT_EQ(text.rfind(L"Tarnowell Korrid cannot start its web engine: cannot load ", 0), 0u) << utf8(text);
  EXPECT_NE(text.find(L"WebView2Loader.dll"), std::wstring::npos) << utf8(text);
  press_ok(dialog->handle);
  auto status = process.wait(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 101u);
  EXPECT_NE(process.output().find("WebView2Loader.dll"), std::string::npos) << process.output();
}

// Started hidden there is nothing to show and so no dialog; a second launch
// hands over, ends with 0, and the running instance reacts by trying to
// show its main window: the dialog, once per request, and the process runs
// on without a window when it is dismissed.
TEST(KorridCloudExe, HiddenStartRunsOnAndASecondLaunchMakesItAskForTheRuntime) {
  ScratchFolder folder;
  auto first = Process::start(executable(), {L"--hidden"}, folder.path());
  ASSERT_TRUE(first.started());
  EXPECT_FALSE(wait_for_dialog(first, 3s)) << "a hidden start asked for the runtime";
  ASSERT_TRUE(first.running()) << first.output();
  EXPECT_TRUE(visible_windows_of(first.id()).empty());
  EXPECT_FALSE(has_application_window(first.id()));

  auto second = Process::start(executable(), {L"--hidden"}, folder.path());
  ASSERT_TRUE(second.started());
  auto second_status = second.wait(30s);
  ASSERT_TRUE(second_status.has_value());
  EXPECT_EQ(*second_status, 0u) << second.output();
  EXPECT_EQ(second.output(), "");

  auto dialog = wait_for_dialog(first, 30s);
  ASSERT_TRUE(dialog) << "the running instance did not react; output: " << first.output();
  EXPECT_EQ(dialog_text(dialog->handle), kRuntimeText);
  EXPECT_EQ(count_dialogs(first.id()), 1);
  press_ok(dialog->handle);
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(first.running()) << "the instance ended after the dialog: " << first.output();
  EXPECT_TRUE(visible_windows_of(first.id()).empty());
  EXPECT_FALSE(has_application_window(first.id()));
  // Wine's display-less driver has no notification area: the icon waits for
  // one, the instance says that closing its window quits meanwhile, and
  // runs on (tray_test.py has the tray).
  EXPECT_EQ(first.output(), "no tray host: this desktop shows no tray icons, so closing the main window "
                            "quits Tarnowell Korrid\r\n");
}

}  // namespace

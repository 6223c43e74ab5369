// A helper program for the Windows tests: each mode is one role another
// process plays against the code under test.
//
//   probe guard ID REPORT SECONDS COUNT   take the guard (or hand over: the
//                                         report says handed-over when the
//                                         instance took it, else not-taken);
//                                         as the running instance, record
//                                         COUNT hand-overs or wait SECONDS
//   probe hold-mutex ID SECONDS           own the guard's mutex, serve no pipe
//   probe silent-pipe ID SECONDS          own the mutex and the pipe, never read
//   probe login-on NAME                   switch start at login on for NAME
//   probe print-path REPORT               write executable_path()
//   probe record-args REPORT ARGS...      write the arguments it was given
//   probe command-line REPORT ARGS...     write command_line_arguments(), one a line
//   probe default-icon                    print the default window icon's size
//   probe hold-desktop                    open Wine's desktop, then wait forever
//   probe find CLASS                      print "PID" of the first window of CLASS
//   probe windows PID                     print PID's top-level windows: class, title,
//                                         visible, and a message box's text
//   probe press-ok PID                    press OK on PID's visible dialog
//   probe tray-forget PID                 remove PID's tray icon, as a restarted
//                                         Explorer forgets every icon
//   probe taskbar-created                 broadcast "TaskbarCreated"
//   probe refuse-to-end                   hold a window of korrid-cloud.exe's tray
//                                         class that ignores the session's end
//
// Arguments come from the wide command line, not from main's argv, which
// the C runtime converts to the ANSI code page.
#include <windows.h>
#include <sddl.h>
#include <shellapi.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/default_icon.h"
#include "platform/executable.h"
#include "platform/instance_guard.h"
#include "platform/login_start_entry.h"
#include "platform/win32/handles_win32.h"
#include "platform/win32/text_win32.h"
#include "win32/instance_guard_win32.h"

namespace {

using namespace korrid;
using platform::win32::utf8_from_utf16;

std::vector<std::wstring> wide_arguments() {
  int count = 0;
  LPWSTR* raw = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::wstring> arguments(raw, raw + count);
  LocalFree(raw);
  return arguments;
}

void append_line(const std::wstring& report, const std::string& line) {
  std::ofstream out(std::filesystem::path(report), std::ios::app | std::ios::binary);
  out << line << "\n";
}

std::string current_directory() {
  std::wstring buffer(GetCurrentDirectoryW(0, nullptr), L'\0');
  buffer.resize(GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data()));
  return utf8_from_utf16(buffer);
}

int guard(const std::vector<std::wstring>& args) {
  const std::string id = utf8_from_utf16(args.at(2));
  const std::wstring report = args.at(3);
  const DWORD seconds = std::stoul(args.at(4));
  const int wanted = std::stoi(args.at(5));

  platform::HandOver self;
  for (const auto& argument : args) self.arguments.push_back(utf8_from_utf16(argument));
  self.working_directory = current_directory();

  const DWORD ui_thread = GetCurrentThreadId();
  int received = 0;
  auto acquired = platform::acquire_instance_guard(id, self, [&](platform::HandOver hand_over) {
    ++received;
    append_line(report, "hand-over " + std::string(GetCurrentThreadId() == ui_thread ? "ui" : "other") +
                            "-thread");
    append_line(report, "cwd " + hand_over.working_directory);
    for (const auto& argument : hand_over.arguments) append_line(report, "arg " + argument);
  });
  if (!acquired) {
    append_line(report, "error " + acquired.error().text);
    return 3;
  }
  if (auto* handed = std::get_if<platform::HandedOver>(&*acquired)) {
    append_line(report, handed->acknowledged ? "handed-over" : "not-taken");
    return 0;
  }
  append_line(report, "primary");
  const ULONGLONG end = GetTickCount64() + seconds * 1000ull;
  while (received < wanted) {
    ULONGLONG now = GetTickCount64();
    if (now >= end) break;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  append_line(report, "done " + std::to_string(received));
  return 0;
}

// The running instance as it looks before its pipe exists, or when its
// listener is stuck: the guard is taken and nobody answers.
int squat(const std::vector<std::wstring>& args, bool with_pipe) {
  using platform::win32::UniqueHandle;
  auto names = platform::win32::instance_names(utf8_from_utf16(args.at(2)));
  if (!names) return 3;
  UniqueHandle mutex(CreateMutexW(nullptr, TRUE, names->mutex.c_str()));
  if (!mutex || GetLastError() == ERROR_ALREADY_EXISTS) return 4;
  UniqueHandle pipe;
  if (with_pipe) {
    auto sddl = platform::win32::owner_only_sddl();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!sddl || !ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl->c_str(), SDDL_REVISION_1,
                                                                       &descriptor, nullptr))
      return 5;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    pipe = platform::win32::owned_file(CreateNamedPipeW(names->pipe.c_str(), PIPE_ACCESS_DUPLEX,
                                                        PIPE_TYPE_BYTE, 1, 4096, 4096, 0, &attributes));
    LocalFree(descriptor);
    if (!pipe) return 6;
  }
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  Sleep(std::stoul(args.at(3)) * 1000);
  return 0;
}

std::vector<HWND> top_windows(DWORD process) {
  struct Search {
    DWORD process;
    std::vector<HWND> found;
  } search{process, {}};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == s.process) s.found.push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::wstring class_of(HWND window) {
  wchar_t klass[256] = {};
  GetClassNameW(window, klass, 256);
  return klass;
}

std::string escaped(const std::wstring& text) {
  std::string out;
  for (char c : utf8_from_utf16(text)) {
    if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out;
}

int list_windows(DWORD process) {
  for (HWND window : top_windows(process)) {
    wchar_t title[256] = {}, text[1024] = {};
    GetWindowTextW(window, title, 256);
    if (class_of(window) == L"#32770") GetDlgItemTextW(window, 0xFFFF, text, 1024);
    std::printf("%s\t%s\t%d\t%s\n", escaped(class_of(window)).c_str(), escaped(title).c_str(),
                IsWindowVisible(window) ? 1 : 0, escaped(text).c_str());
  }
  return 0;
}

int press_ok(DWORD process) {
  for (HWND window : top_windows(process))
    if (class_of(window) == L"#32770" && IsWindowVisible(window)) {
      PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
      return 0;
    }
  return 1;
}

int tray_forget(DWORD process) {
  for (HWND window : top_windows(process))
    if (class_of(window) == L"KorridCloudTray") {
      NOTIFYICONDATAW data{};
      data.cbSize = sizeof data;
      data.hWnd = window;
      data.uID = 1;
      return Shell_NotifyIconW(NIM_DELETE, &data) ? 0 : 1;
    }
  return 1;
}

// A program that plays a hung korrid-cloud.exe: its tray window's class,
// and no answer to the end of the session.
LRESULT CALLBACK refusing_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_QUERYENDSESSION) return FALSE;
  if (message == WM_ENDSESSION) return 0;
  return DefWindowProcW(window, message, wparam, lparam);
}

int refuse_to_end() {
  WNDCLASSEXW klass{};
  klass.cbSize = sizeof klass;
  klass.lpfnWndProc = &refusing_window_proc;
  klass.lpszClassName = L"KorridCloudTray";
  if (!RegisterClassExW(&klass)) return 1;
  if (!CreateWindowExW(0, klass.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr))
    return 1;
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  return 0;
}

}  // namespace

int main() {
  auto args = wide_arguments();
  if (args.size() < 2) return 2;
  const std::wstring& mode = args[1];
  if (mode == L"guard" && args.size() >= 6) return guard(args);
  if (mode == L"hold-mutex" && args.size() >= 4) return squat(args, false);
  if (mode == L"silent-pipe" && args.size() >= 4) return squat(args, true);
  if (mode == L"login-on" && args.size() >= 3) {
    platform::write_login_start_entry({utf8_from_utf16(args[2]), "com.tarnowell.KorridCloud.Test", {"--hidden"}},
                                      true);
    return 0;
  }
  if (mode == L"print-path" && args.size() >= 3) {
    auto path = platform::executable_path();
    if (!path) return 3;
    append_line(args[2], utf8_from_utf16(path->native()));
    return 0;
  }
  if (mode == L"record-args" && args.size() >= 3) {
    for (std::size_t i = 3; i < args.size(); ++i) append_line(args[2], utf8_from_utf16(args[i]));
    append_line(args[2], "end");
    return 0;
  }
  if (mode == L"command-line" && args.size() >= 3) {
    for (const auto& argument : platform::command_line_arguments(0, nullptr)) append_line(args[2], argument);
    return 0;
  }
  if (mode == L"hold-desktop") {
    // A window, even a message-only one, makes Wine start its desktop.
    CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    Sleep(INFINITE);
    return 0;
  }
  if (mode == L"find" && args.size() >= 3) {
    HWND window = FindWindowW(args[2].c_str(), nullptr);
    if (!window) return 1;
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    std::printf("%lu\n", static_cast<unsigned long>(process));
    return 0;
  }
  if (mode == L"windows" && args.size() >= 3) return list_windows(std::stoul(args[2]));
  if (mode == L"press-ok" && args.size() >= 3) return press_ok(std::stoul(args[2]));
  if (mode == L"tray-forget" && args.size() >= 3) return tray_forget(std::stoul(args[2]));
  if (mode == L"refuse-to-end") return refuse_to_end();
  if (mode == L"taskbar-created") {
    UINT message = RegisterWindowMessageW(L"TaskbarCreated");
    return message && PostMessageW(HWND_BROADCAST, message, 0, 0) ? 0 : 1;
  }
  if (mode == L"default-icon") {
    auto icon = platform::load_default_window_icon();
    if (!icon) std::printf("none\n");
    for (const auto& image : icon.value_or(std::vector<platform::Image>{}))
      std::printf("%dx%d\n", image.width, image.height);
    return 0;
  }
  return 2;
}

// A helper program for the Windows tests that plays the application with
// the real shell where korrid-cloud.exe cannot get on its own: without a
// WebView2 Runtime no download ever finishes, so this one raises the
// download notification itself.
//
//   shell_probe balloon TITLE BODY SECONDS   show the tray icon and the
//                                            notification, keep them SECONDS
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/win32/text_win32.h"
#include "shell/app.h"
#include "shell/notification_service.h"
#include "shell/tray_icon.h"

namespace {

using namespace korrid;

std::vector<std::wstring> wide_arguments() {
  int count = 0;
  LPWSTR* raw = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::wstring> arguments(raw, raw + count);
  LocalFree(raw);
  return arguments;
}

// Runs as the application's setup hook, as the application's own code runs.
Result<void> balloon(shell::AppHandle& handle, const std::string& title, const std::string& body,
                     DWORD seconds) {
  auto quit = shell::MenuItem::create(handle, "quit", "Quit", true);
  auto menu = quit ? shell::Menu::create(handle, {*quit}) : std::unexpected(quit.error());
  if (!menu) {
    handle.exit(4);
    return {};
  }
  std::vector<platform::Image> icon{{16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 160)}};
  shell::TrayIconBuilder tray("main");
  tray.icon(icon).tooltip("Tarnowell Korrid").menu(std::move(*menu));
  if (auto built = std::move(tray).build(handle); !built) {
    std::printf("error %s\n", built.error().text.c_str());
    handle.exit(5);
    return {};
  }
  auto shown = handle.state<shell::NotificationService>().builder().title(title).body(body).show();
  std::printf(shown ? "shown\n" : "error %s\n", shown ? "" : shown.error().text.c_str());
  std::fflush(stdout);
  const ULONGLONG end = GetTickCount64() + seconds * 1000ull;
  for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
  handle.exit(0);
  return {};
}

int run_balloon(const std::string& title, const std::string& body, DWORD seconds) {
  shell::AppManifest manifest;
  manifest.display_name = "Tarnowell Korrid";
  manifest.application_id = "com.tarnowell.KorridCloud.Test";
  shell::AppBuilder builder;
  builder.service(shell::notification_service());
  builder.setup([&](shell::AppHandle& handle) { return balloon(handle, title, body, seconds); });
  auto app = std::move(builder).build(std::move(manifest));
  if (!app) return 3;
  app->run({});
}

}  // namespace

int main() {
  auto args = wide_arguments();
  if (args.size() >= 5 && args[1] == L"balloon")
    return run_balloon(platform::win32::utf8_from_utf16(args[2]), platform::win32::utf8_from_utf16(args[3]),
                       std::stoul(args[4]));
  return 2;
}

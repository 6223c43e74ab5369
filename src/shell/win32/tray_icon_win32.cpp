// The tray on Windows: a notification-area icon (Shell_NotifyIconW, version
// 4) whose menu opens on the release of either button, and the balloon on
// that icon that carries the shell's notifications.
#include <windows.h>
#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <cwchar>
#include <iostream>

#include "base/trampoline.h"
#include "platform/desktop_notification.h"
#include "platform/win32/error_win32.h"
#include "platform/win32/text_win32.h"
#include "shell/tray_icon.h"
#include "menu_backend.h"
#include "notification_backend.h"
#include "win32/desktop_win32.h"
#include "win32/runtime_win32.h"
#include "win32/tray_icon_win32.h"
#include "win32/window_class_win32.h"

namespace korrid::shell {

struct MenuItemState {
  using Kind = MenuItemKind;
  Kind kind = Kind::Plain;
  std::string id;
  std::wstring text;
  bool enabled = true;
  bool checked = false;
  UINT command = 0;
  HMENU menu = nullptr;  // once in a menu
};

struct MenuState {
  HMENU menu = nullptr;  // destroyed with the process
  std::vector<std::shared_ptr<MenuItemState>> items;
  bool in_tray = false;
};

struct TrayEntry {
  std::string id;
  UINT icon_id = 0;
  HWND window = nullptr;
  HICON icon = nullptr;
  std::wstring tooltip;
  std::shared_ptr<MenuState> menu;
  MenuEventHandler handler;
  TrayHostHandler host_handler;
  bool added = false;
  int add_attempts = 0;
  std::weak_ptr<Runtime> runtime;
};

namespace win32 {

namespace {

constexpr wchar_t kTrayWindowClass[] = L"KorridCloudTray";
constexpr UINT kTrayCallbackMessage = WM_APP + 0x20;

// At logon the notification area is often not ready: NIM_ADD fails or times
// out while Explorer starts. TaskbarCreated says when it is up; a few
// tries on a timer catch an add that failed for another passing reason.
// Bounded, so that a desktop without a notification area costs nothing
// after the first minute.
constexpr UINT_PTR kTrayRetryTimer = 1;
constexpr UINT kTrayRetryMilliseconds = 3000;
constexpr int kTrayAddAttempts = 20;

UINT next_command() {
  static UINT command = 1;
  return command++;
}

// Copies as much of `text` as fits in `size` units with its NUL, never
// splitting a surrogate pair; what is cut off is marked with an ellipsis.
template <std::size_t N>
void copy_text(wchar_t (&field)[N], std::wstring_view text) { fit_text(field, N, text); }

NOTIFYICONDATAW icon_data(const TrayEntry& tray) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = tray.window;
  data.uID = tray.icon_id;
  return data;
}

bool add_icon(TrayEntry& tray) {
  ++tray.add_attempts;
  NOTIFYICONDATAW data = icon_data(tray);
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  data.uCallbackMessage = kTrayCallbackMessage;
  data.hIcon = tray.icon;
  copy_text(data.szTip, tray.tooltip);
  if (!Shell_NotifyIconW(NIM_ADD, &data)) return false;
  data.uVersion = NOTIFYICON_VERSION_4;
  Shell_NotifyIconW(NIM_SETVERSION, &data);
  tray.added = true;
  return true;
}

// Another try at the icon that is not in yet; once it is, the
// application learns that its tray is there.
void retry_icon(Runtime& runtime, TrayEntry& tray, bool taskbar_created) {
  const bool was_added = tray.added;
  if (!taskbar_created && was_added) return;
  const bool in = add_icon(tray);
  if (in || tray.add_attempts >= kTrayAddAttempts) KillTimer(tray.window, kTrayRetryTimer);
  if (in && !was_added && tray.host_handler) {
    AppHandle app = runtime.handle();
    tray.host_handler(app, true);
  }
}

void show_menu(Runtime& runtime, TrayEntry& tray, POINT at) {
  if (!tray.menu || !tray.menu->menu) return;
  // Without the foreground the menu would not close when the user clicks
  // elsewhere.
  SetForegroundWindow(tray.window);
  UINT command = 0;
  {
    ModalScope modal(runtime);
    UINT flags = TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY;
    flags |= GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
    command = static_cast<UINT>(TrackPopupMenu(tray.menu->menu, flags, at.x, at.y, 0, tray.window, nullptr));
  }
  PostMessageW(tray.window, WM_NULL, 0, 0);
  if (command == 0 || !tray.handler || runtime.exiting) return;
  for (const auto& item : tray.menu->items) {
    if (item->command != command) continue;
    AppHandle app = runtime.handle();
    std::string id = item->id;
    tray.handler(app, MenuEvent{id});
    return;
  }
}

UINT taskbar_created_message() {
  static const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
  return message;
}

LRESULT handle_tray_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* tray = creation_data<TrayEntry>(window, message, lparam);
  auto runtime = tray ? tray->runtime.lock() : nullptr;
  if (!tray || !runtime) return DefWindowProcW(window, message, wparam, lparam);
  if (message == kTrayCallbackMessage) {
    if (runtime->exiting) return 0;
    switch (tray_action(LOWORD(lparam))) {
      case TrayAction::OpenMenu:
        // While a dialog of ours is up the application is not to be
        // re-entered; the click is dropped, as a modal program does.
        if (runtime->modal_depth == 0)
          show_menu(*runtime, *tray, POINT{GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)});
        break;
      case TrayAction::None:
        break;
    }
    return 0;
  }
  // The session ends, or an installer closes the program as the Restart
  // Manager does (ENDSESSION_CLOSEAPP) to replace its files: the same clean
  // end as Quit, since the process will not run on.
  if (message == WM_ENDSESSION) {
    if (wparam) end_process(*runtime, 0);
    return 0;
  }
  if (message == taskbar_created_message() && taskbar_created_message() != 0) {
    // The taskbar has come up, or Explorer started again and forgot every
    // icon.
    if (!runtime->exiting) retry_icon(*runtime, *tray, true);
    return 0;
  }
  if (message == WM_TIMER && wparam == kTrayRetryTimer) {
    if (!runtime->exiting) retry_icon(*runtime, *tray, false);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT CALLBACK tray_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return trampoline("a tray message", 0, [&] { return handle_tray_message(window, message, wparam, lparam); });
}

Result<void> register_tray_class() {
  WNDCLASSEXW klass{};
  klass.lpfnWndProc = &tray_window_proc;
  klass.lpszClassName = kTrayWindowClass;
  return register_class(klass);
}

}  // namespace

TrayAction tray_action(UINT event) {
  switch (event) {
    // A left release; the NIN_SELECT that follows it is the same click.
    case WM_LBUTTONUP:
    // A right release (after WM_RBUTTONUP), or the menu key.
    case WM_CONTEXTMENU:
    // The keyboard's Enter or Space on the icon.
    case NIN_KEYSELECT:
      return TrayAction::OpenMenu;
    default:
      return TrayAction::None;
  }
}

void fit_text(wchar_t* field, std::size_t size, std::wstring_view text) {
  if (size == 0) return;
  if (text.size() < size) {
    std::wmemcpy(field, text.data(), text.size());
    field[text.size()] = L'\0';
    return;
  }
  std::size_t keep = size - 2;  // room for the ellipsis and the NUL
  if (keep > 0 && text[keep - 1] >= 0xD800 && text[keep - 1] <= 0xDBFF) --keep;
  std::wmemcpy(field, text.data(), keep);
  field[keep] = L'\u2026';
  field[keep + 1] = L'\0';
}

int tray_add_attempts(const Runtime& runtime, std::string_view id) {
  for (const auto& tray : runtime.trays)
    if (tray->id == id) return tray->add_attempts;
  return 0;
}

void remove_tray_icons(Runtime& runtime) {
  for (auto& tray : runtime.trays) {
    if (!tray->added) continue;
    NOTIFYICONDATAW data = icon_data(*tray);
    Shell_NotifyIconW(NIM_DELETE, &data);
    tray->added = false;
  }
}

Result<void> show_balloon(Runtime& runtime, const std::string& title, const std::string& body) {
  auto it = std::find_if(runtime.trays.begin(), runtime.trays.end(),
                         [](const auto& tray) { return tray->added; });
  if (it == runtime.trays.end()) return fail("no tray icon to show the notification on");
  NOTIFYICONDATAW data = icon_data(**it);
  data.uFlags = NIF_INFO;
  data.dwInfoFlags = NIIF_INFO;
  copy_text(data.szInfoTitle, wide(title));
  copy_text(data.szInfo, wide(body));
  if (!Shell_NotifyIconW(NIM_MODIFY, &data)) return fail("the notification area refused the notification");
  return {};
}

}  // namespace win32

// --- Notifications -----------------------------------------------------------

// Windows 10 and 11 present a tray icon's balloon as a notification under the
// process's identity. WinRT toasts (ToastNotificationManager with the
// application identifier) would take this place once the compiler's headers
// carry them: platform::show_desktop_notification is where they go.
Result<void> show_app_notification(AppHandle& app, platform::DesktopNotification notification) {
  Runtime& runtime = Access::runtime(app);
  if (GetCurrentThreadId() != runtime.ui_thread) {
    std::weak_ptr<Runtime> weak = runtime.self;
    if (!win32::post_task(runtime, [weak, notification] {
          if (auto rt = weak.lock()) (void)win32::show_balloon(*rt, notification.title, notification.body);
        }))
      return fail("the application is closing");
    return {};
  }
  return win32::show_balloon(runtime, notification.title, notification.body);
}

// --- Menus (shell/menu_backend.h) --------------------------------------------

Result<std::shared_ptr<MenuItemState>> make_menu_item(MenuItemKind kind, std::string id,
                                                      const std::string& text, bool enabled,
                                                      bool checked) {
  auto item = std::make_shared<MenuItemState>();
  item->kind = kind;
  item->id = std::move(id);
  auto converted = platform::win32::utf16_from_utf8(text);
  if (!converted) return fail("menu error: the item text is not UTF-8");
  // '&' would mark the next letter as the item's access key.
  for (wchar_t c : *converted) {
    if (c == L'&') item->text += L'&';
    item->text += c;
  }
  item->enabled = enabled;
  item->checked = checked;
  if (kind != MenuItemState::Kind::Separator) item->command = win32::next_command();
  return item;
}

bool menu_item_placed(const MenuItemState& item) { return item.menu != nullptr; }

Result<std::shared_ptr<MenuState>> make_menu(std::vector<std::shared_ptr<MenuItemState>> items) {
  HMENU menu = CreatePopupMenu();
  if (!menu) return std::unexpected(platform::win32::last_error("menu error: CreatePopupMenu"));
  for (auto& item : items) {
    UINT flags = 0;
    if (item->kind == MenuItemState::Kind::Separator) {
      flags = MF_SEPARATOR;
    } else {
      flags = MF_STRING | (item->enabled ? MF_ENABLED : MF_GRAYED);
      if (item->kind == MenuItemState::Kind::Check) flags |= item->checked ? MF_CHECKED : MF_UNCHECKED;
    }
    if (!AppendMenuW(menu, flags, item->command, item->kind == MenuItemState::Kind::Separator ? nullptr : item->text.c_str())) {
      auto error = platform::win32::last_error("menu error: AppendMenuW");
      DestroyMenu(menu);
      return std::unexpected(error);
    }
  }
  for (auto& item : items) item->menu = menu;
  auto state = std::make_shared<MenuState>();
  state->menu = menu;
  state->items = std::move(items);
  return state;
}

Result<void> CheckMenuItem::set_checked(bool checked) {
  state_->checked = checked;
  if (state_->menu &&
      ::CheckMenuItem(state_->menu, state_->command, MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED)) ==
          static_cast<DWORD>(-1))
    return fail("menu error: the item is not in its menu");
  return {};
}

// --- Tray icon -------------------------------------------------------------

bool tray_icon_reachable(const AppHandle& app) {
  const auto& trays = Access::runtime(app).trays;
  return std::any_of(trays.begin(), trays.end(), [](const auto& tray) { return tray->added; });
}

Result<void> TrayIconBuilder::build(AppHandle& app) && {
  Runtime& runtime = Access::runtime(app);
  if (!menu_) return fail("tray icon error: a tray icon needs a menu");
  auto menu = Access::state(*menu_);
  if (menu->in_tray) return fail("menu error: the menu belongs to another tray icon");
  for (const auto& other : runtime.trays)
    if (other->id == id_) return fail("tray icon error: a tray icon with id " + id_ + " exists");
  const auto* image = win32::closest_image(icon_, GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON));
  if (!image) return fail("tray icon error: the icon has no image");
  if (auto registered = win32::register_tray_class(); !registered)
    return fail("tray icon error: " + registered.error().text);

  auto tray = std::make_shared<TrayEntry>();
  tray->id = id_;
  tray->icon_id = static_cast<UINT>(runtime.trays.size() + 1);
  tray->tooltip = win32::wide(tooltip_);
  tray->menu = menu;
  tray->handler = std::move(handler_);
  tray->runtime = runtime.self;
  tray->icon = win32::icon_from_image(*image);
  if (!tray->icon) return fail("tray icon error: the icon cannot be made");
  // A top-level window that is never shown: "TaskbarCreated" is broadcast
  // to top-level windows only, so a message-only one would miss it.
  tray->window = CreateWindowExW(0, win32::kTrayWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                 nullptr, GetModuleHandleW(nullptr), tray.get());
  if (!tray->window) {
    auto error = platform::win32::last_error("CreateWindowExW");
    DestroyIcon(tray->icon);
    return fail("tray icon error: " + error.text);
  }
  tray->host_handler = host_handler_;
  menu->in_tray = true;
  const bool in = win32::add_icon(*tray);
  // Kept with its window when the notification area is not there yet: the
  // icon goes in when it comes.
  if (!in) SetTimer(tray->window, win32::kTrayRetryTimer, win32::kTrayRetryMilliseconds, nullptr);
  runtime.trays.push_back(std::move(tray));
  // The notification area belongs to the shell itself, so once the icon is
  // in, a host is there; every menu opens on either button, so no secondary
  // activation is needed to reach an item.
  if (host_handler_) host_handler_(app, in);
  return {};
}

}  // namespace korrid::shell

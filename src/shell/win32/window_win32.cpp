// Application windows: a top-level window of the shell's own class holding
// one WebView2 controller, sized in logical pixels at the window's DPI.
#include <windows.h>

#include <iostream>
#include <utility>

#include "base/trampoline.h"
#include "platform/win32/error_win32.h"
#include "shell/window.h"
#include "win32/desktop_win32.h"
#include "win32/download_win32.h"
#include "win32/events_win32.h"
#include "win32/runtime_win32.h"
#include "win32/window_class_win32.h"

namespace korrid::shell {

namespace win32 {

namespace {

struct WindowData {
  std::weak_ptr<Runtime> runtime;
  std::string label;
  std::uint64_t serial;
};

WindowEntry* entry_of(const WindowData& data, Runtime& runtime) {
  auto* entry = find_window(runtime, data.label);
  return entry && entry->serial == data.serial ? entry : nullptr;
}

void resize_view(WindowEntry& entry) {
  if (!entry.controller) return;
  RECT client{};
  GetClientRect(entry.hwnd, &client);
  entry.controller->put_Bounds(client);
}

void on_destroyed(Runtime& runtime, const WindowData& data) {
  auto it = runtime.windows.find(data.label);
  if (it == runtime.windows.end() || it->second->serial != data.serial) return;
  auto entry = std::move(it->second);
  runtime.windows.erase(it);
  if (entry->controller) entry->controller->Close();
  if (runtime.exiting) return;
  if (runtime.windows.empty()) {
    // The shell's own exit request carries no status.
    std::weak_ptr<Runtime> weak = runtime.self;
    post_task(runtime, [weak] {
      auto rt = weak.lock();
      if (rt && rt->windows.empty()) request_exit(*rt, std::nullopt);
    });
  }
}

LRESULT handle_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* data = creation_data<WindowData>(hwnd, message, lparam);
  auto runtime = data ? data->runtime.lock() : nullptr;
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    delete data;
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  WindowEntry* entry = runtime ? entry_of(*data, *runtime) : nullptr;
  if (!entry) return DefWindowProcW(hwnd, message, wparam, lparam);

  switch (message) {
    case WM_GETMINMAXINFO:
      if (entry->settings.min_size) {
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        apply_min_size(*info, *entry->settings.min_size, window_dpi(hwnd),
                       static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)),
                       static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)));
      }
      return 0;
    case WM_DPICHANGED: {
      // The system's suggestion keeps the logical size on the new monitor.
      auto* suggested = reinterpret_cast<RECT*>(lparam);
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      if (entry->controller) {
        if (wparam == SIZE_MINIMIZED) {
          entry->controller->put_IsVisible(FALSE);
        } else {
          resize_view(*entry);
          entry->controller->put_IsVisible(IsWindowVisible(hwnd) ? TRUE : FALSE);
        }
      }
      return 0;
    case WM_MOVE:
      if (entry->controller) entry->controller->NotifyParentWindowPositionChanged();
      return 0;
    case WM_SHOWWINDOW:
      if (entry->controller) entry->controller->put_IsVisible(wparam && !IsIconic(hwnd) ? TRUE : FALSE);
      break;
    case WM_SETFOCUS:
      if (entry->controller) entry->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      return 0;
    case WM_ACTIVATE:
      // Activated again (a click on the taskbar, Alt+Tab), the keys go to
      // the page, not to the frame around it.
      if (LOWORD(wparam) != WA_INACTIVE && !HIWORD(wparam) && entry->controller) {
        entry->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        return 0;
      }
      break;
    case WM_CLOSE: {
      // The close button, Alt+F4, the system menu and the taskbar all end
      // here; the application may keep the window.
      if (runtime->modal_depth > 0) return 0;  // a dialog of ours is up
      request_close(*runtime, entry->label, CloseSource::WindowManager);
      return 0;
    }
    case WM_DESTROY:
      on_destroyed(*runtime, *data);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return trampoline("a window message", 0, [&] { return handle_message(hwnd, message, wparam, lparam); });
}

Result<WindowEntry*> lookup(const AppHandle& app, const std::string& label) {
  auto* entry = find_window(Access::runtime(app), label);
  if (!entry) return fail("window " + label + " does not exist");
  return entry;
}

}  // namespace

void request_close(Runtime& runtime, const std::string& label, CloseSource source) {
  if (runtime.exiting) return;
  auto* entry = find_window(runtime, label);
  if (!entry) return;
  const std::uint64_t serial = entry->serial;
  WindowEvent event;
  if (runtime.window_event_handler) {
    Window window = Access::window(runtime.handle(), label);
    trampoline("window-event handler", [&] {
      runtime.window_event_handler(window, event);
    });
  }
  entry = find_window(runtime, label);
  if (Access::close_prevented(event) || !entry || entry->serial != serial) return;
  // Only a window the page opened may be closed by the page's script, and
  // WebView2 has no other way to let a page answer its beforeunload: the
  // page's window.close() asks it, with the engine's own dialog, and the
  // engine tells WindowCloseRequested when the page agreed. A page that
  // does not answer (hung, or without a process) is closed by the next
  // request.
  if (source == CloseSource::WindowManager && entry->opened_by_page && entry->view && !entry->close_asked) {
    auto done = make_callback<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>(
        IID_ICoreWebView2ExecuteScriptCompletedHandler, "close question",
        [weak = runtime.self, label, serial](HRESULT, LPCWSTR) {
          // The page has answered (a "leave" is told by WindowCloseRequested
          // after this or before): the next close asks again.
          if (auto rt = weak.lock())
            if (auto* e = find_window(*rt, label); e && e->serial == serial) e->close_asked = false;
          return S_OK;
        });
    HRESULT asked = entry->view->ExecuteScript(
        L"(window.__KORRID_CLOSE__ || window.close).call(window)", done.get());
    if (SUCCEEDED(asked)) {
      entry->close_asked = true;
      return;
    }
  }
  if (keep_for_downloads(runtime, *entry)) return;
  DestroyWindow(entry->hwnd);
}

void apply_min_size(MINMAXINFO& info, std::pair<double, double> min_client, UINT dpi, DWORD style,
                    DWORD ex_style) {
  SIZE outer = outer_size_for_client(min_client.first, min_client.second, dpi, style, ex_style);
  info.ptMinTrackSize.x = outer.cx;
  info.ptMinTrackSize.y = outer.cy;
}

Result<void> register_window_class(Runtime& runtime) {
  WNDCLASSEXW klass{};
  klass.style = CS_HREDRAW | CS_VREDRAW;
  klass.lpfnWndProc = &window_proc;
  klass.hIcon = runtime.big_icon;
  klass.hIconSm = runtime.small_icon;
  klass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  klass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  klass.lpszClassName = kWindowClass;
  return register_class(klass);
}

}  // namespace win32

// --- WindowBuilder ---------------------------------------------------------

Result<Window> WindowBuilder::build() {
  Runtime& runtime = Access::runtime(app_);
  if (GetCurrentThreadId() != runtime.ui_thread)
    return fail("windows are built on the UI thread (use AppHandle::spawn)");
  if (win32::find_window(runtime, settings_->label))
    return fail("a window labelled " + settings_->label + " already exists");
  if (settings_->drag_drop_handler)
    return fail("this shell has no native drag-and-drop handler; drops reach the page");
  // Nothing is made unless the engine can run: without it the user is told
  // once, and no empty window stays behind.
  if (auto engine = win32::check_engine(runtime); !engine) {
    win32::show_missing_runtime_dialog(runtime, engine.error().text);
    return std::unexpected(engine.error());
  }
  auto built = win32::build_window(runtime, std::move(*settings_));
  if (!built) return std::unexpected(built.error());
  return Access::window(app_, (*built)->label);
}

namespace win32 {

Result<WindowEntry*> build_window(Runtime& runtime, WindowSettings settings) {
  if (find_window(runtime, settings.label))
    return fail("a window labelled " + settings.label + " already exists");
  auto entry = std::make_unique<WindowEntry>();
  entry->label = settings.label;
  entry->serial = runtime.next_serial++;
  entry->settings = std::move(settings);
  NewWindowEngine* request = std::exchange(entry->settings.request, nullptr);
  if (request && request->built) return fail("a window was already built for this request");
  const auto& s = entry->settings;

  constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
  auto* data = new WindowData{runtime.self, entry->label, entry->serial};
  WindowEntry& placed = *entry;
  runtime.windows.emplace(placed.label, std::move(entry));
  HWND hwnd = CreateWindowExW(0, kWindowClass, wide(s.title).c_str(), kStyle,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
                              nullptr, GetModuleHandleW(nullptr), data);
  if (!hwnd) {
    auto error = platform::win32::last_error("CreateWindowExW");
    runtime.windows.erase(s.label);
    delete data;
    return std::unexpected(error);
  }
  placed.hwnd = hwnd;
  // Sized once the window knows its monitor, so the logical size holds
  // there.
  SIZE outer = outer_size_for_client(s.width, s.height, window_dpi(hwnd), kStyle, 0);
  SetWindowPos(hwnd, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  if (request) {
    placed.opened_by_page = request->handoff != nullptr;
    placed.awaiting_page = true;
    request->built.emplace(placed.label, placed.serial);
    // The engine loads the target once it has the window's web view.
    placed.opening = request->handoff;
  }
  if (!placed.opening) placed.pending_url = s.url.href();
  if (s.visible) ShowWindow(hwnd, SW_SHOWNORMAL);
  start_web_view(runtime, placed);
  return &placed;
}

}  // namespace win32

// --- Window ----------------------------------------------------------------

Result<void> Window::show() {
  auto entry = win32::lookup(app_, label_);
  if (!entry) return std::unexpected(entry.error());
  ShowWindow((*entry)->hwnd, IsIconic((*entry)->hwnd) ? SW_SHOWMINNOACTIVE : SW_SHOW);
  return {};
}

Result<void> Window::hide() {
  auto entry = win32::lookup(app_, label_);
  if (!entry) return std::unexpected(entry.error());
  ShowWindow((*entry)->hwnd, SW_HIDE);
  return {};
}

Result<void> Window::unminimize() {
  auto entry = win32::lookup(app_, label_);
  if (!entry) return std::unexpected(entry.error());
  if (IsIconic((*entry)->hwnd)) ShowWindow((*entry)->hwnd, SW_RESTORE);
  return {};
}

Result<void> Window::set_focus(std::string_view) {
  auto entry = win32::lookup(app_, label_);
  if (!entry) return std::unexpected(entry.error());
  // Works when this process may take the foreground: after a second
  // launch's AllowSetForegroundWindow, or while it is in front already.
  if (!SetForegroundWindow((*entry)->hwnd)) return fail("the window may not take the foreground");
  SetFocus((*entry)->hwnd);
  return {};
}

Result<void> Window::navigate(const url::Url& target) {
  auto entry = win32::lookup(app_, label_);
  if (!entry) return std::unexpected(entry.error());
  if (!(*entry)->view) {
    (*entry)->pending_url = target.href();
    return {};
  }
  HRESULT result = (*entry)->view->Navigate(win32::wide(target.href()).c_str());
  if (FAILED(result)) return std::unexpected(platform::win32::hresult_error("Navigate", result));
  return {};
}

namespace {

extern "C" BOOL CALLBACK add_monitor(HMONITOR, HDC, LPRECT area, LPARAM data) {
  return trampoline("a monitor", FALSE, [&]() -> BOOL {
    reinterpret_cast<std::vector<MonitorArea>*>(data)->push_back(
        {area->left, area->top, area->right - area->left, area->bottom - area->top});
    return TRUE;
  });
}

}  // namespace

std::vector<MonitorArea> monitor_areas(const AppHandle&) {
  std::vector<MonitorArea> areas;
  EnumDisplayMonitors(nullptr, nullptr, &add_monitor, reinterpret_cast<LPARAM>(&areas));
  return areas;
}
Result<void> Window::set_zoom(double level) {
  auto entry = win32::lookup(app_, label_);
  if (!entry) return std::unexpected(entry.error());
  if (!(level > 0)) return fail("a zoom level is above 0");
  (*entry)->settings.zoom = level;
  if (!(*entry)->controller) return {};
  HRESULT result = (*entry)->controller->put_ZoomFactor(level);
  if (FAILED(result)) return std::unexpected(platform::win32::hresult_error("put_ZoomFactor", result));
  return {};
}

// WebView2's own zoom keys change the level without asking us, and nothing
// here says it.
Result<void> Window::say_briefly(std::string) { return {}; }

}  // namespace korrid::shell

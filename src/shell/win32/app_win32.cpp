// The Windows backend's application: one UI thread in a single-threaded COM
// apartment, one message loop, and a message-only window that takes the
// tasks and exits posted from any thread.
#include <windows.h>
#include <objbase.h>
#include <shobjidl.h>

#include <cstdio>
#include <cstdlib>

#include "base/trampoline.h"
#include "platform/file_commit.h"
#include "platform/win32/error_win32.h"
#include "platform/win32/handles_win32.h"
#include "platform/win32/text_win32.h"
#include "shell/window.h"
#include "run_loop.h"
#include "win32/desktop_win32.h"
#include "win32/download_win32.h"
#include "win32/runtime_win32.h"
#include "win32/window_class_win32.h"

namespace korrid::shell {

namespace win32 {

namespace {

constexpr wchar_t kLoopWindowClass[] = L"KorridCloudLoop";

void on_loop_ready(Runtime& runtime) {
  runtime.loop_running = true;
  // An exit asked for before the loop ran waits for its first turn, after
  // the setup hook, as on every platform.
  if (!runtime.deferred.empty()) PostMessageW(runtime.loop_window, kDrainMessage, 0, 0);
  if (auto failed = start_application(runtime.setup, runtime.handle()))
    end_process(runtime, *failed);
}

void run_task(Runtime& runtime, std::function<void()> task) {
  if (runtime.exiting) return;
  // A task asked for before the loop ran comes after the setup hook, as on
  // every platform: its queue got there before the loop's first turn did.
  if (runtime.modal_depth > 0 || !runtime.loop_running) {
    runtime.deferred.push_back(std::move(task));
    return;
  }
  trampoline("a deferred task", task);
}

LRESULT handle_loop_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* runtime = creation_data<Runtime>(window, message, lparam);
  if (!runtime) return DefWindowProcW(window, message, wparam, lparam);
  switch (message) {
    case kRunTaskMessage: {
      std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
      if (task) run_task(*runtime, std::move(*task));
      return 0;
    }
    case kDrainMessage: {
      // One at a time, each on its own turn of the loop, as if posted now.
      if (runtime->modal_depth > 0 || runtime->deferred.empty()) return 0;
      auto task = std::move(runtime->deferred.front());
      runtime->deferred.pop_front();
      if (!runtime->deferred.empty()) PostMessageW(window, kDrainMessage, 0, 0);
      run_task(*runtime, std::move(task));
      return 0;
    }
    case kExitMessage:
      if (runtime->modal_depth > 0 || !runtime->loop_running) {
        int status = static_cast<int>(wparam);
        runtime->deferred.push_back([runtime, status] { request_exit(*runtime, status); });
        return 0;
      }
      request_exit(*runtime, static_cast<int>(wparam));
      return 0;
    case kReadyMessage:
      on_loop_ready(*runtime);
      return 0;
    case WM_TIMER:
      if (wparam == kDownloadCheckTimer && !runtime->exiting) check_downloads(*runtime);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

LRESULT CALLBACK loop_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return trampoline("the loop window", 0, [&] { return handle_loop_message(window, message, wparam, lparam); });
}

Result<void> create_loop_window(Runtime& runtime) {
  WNDCLASSEXW klass{};
  klass.lpfnWndProc = &loop_window_proc;
  klass.lpszClassName = kLoopWindowClass;
  if (auto registered = register_class(klass); !registered) return registered;
  runtime.loop_window = CreateWindowExW(0, kLoopWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                        nullptr, GetModuleHandleW(nullptr), &runtime);
  if (!runtime.loop_window) return std::unexpected(platform::win32::last_error("CreateWindowExW"));
  return {};
}

// The process's identity for the taskbar and for notifications: the
// application identifier. Windows 7 and later; a failure only costs the
// grouping.
void set_application_identity(const std::string& application_id) {
  using SetAumid = HRESULT(WINAPI*)(PCWSTR);
  if (auto set = platform::win32::system_function<SetAumid>(
          L"shell32.dll", "SetCurrentProcessExplicitAppUserModelID"))
    set(wide(application_id).c_str());
}

HICON icon_for(const AppManifest& manifest, int metric_x, int metric_y) {
  if (!manifest.default_window_icon) return nullptr;
  int wanted_x = GetSystemMetrics(metric_x), wanted_y = GetSystemMetrics(metric_y);
  const auto* image = closest_image(*manifest.default_window_icon, wanted_x, wanted_y);
  return image ? icon_from_image(*image) : nullptr;
}

}  // namespace

bool post_task(Runtime& runtime, std::function<void()> fn) {
  if (!runtime.loop_window) return false;
  auto task = std::make_unique<std::function<void()>>(std::move(fn));
  if (!PostMessageW(runtime.loop_window, kRunTaskMessage, 0, reinterpret_cast<LPARAM>(task.get())))
    return false;
  task.release();
  return true;
}

ModalScope::ModalScope(Runtime& runtime) : runtime_(runtime) { ++runtime_.modal_depth; }

ModalScope::~ModalScope() {
  if (--runtime_.modal_depth == 0 && !runtime_.deferred.empty() && runtime_.loop_window)
    PostMessageW(runtime_.loop_window, kDrainMessage, 0, 0);
}

WindowEntry* find_window(Runtime& runtime, std::string_view label) {
  auto it = runtime.windows.find(label);
  return it == runtime.windows.end() ? nullptr : it->second.get();
}

void end_process(Runtime& runtime, int status) {
  runtime.exiting = true;
  remove_tray_icons(runtime);
  // Downloads still under way are not finished files: nothing of them may
  // stay in the user's folders.
  platform::PendingFile::discard_all();
  // Closing the controllers lets the engine's processes end and write what
  // they hold (cookies, site storage) before this process goes.
  std::vector<HWND> windows;
  for (auto& [label, entry] : runtime.windows) {
    if (entry->controller) entry->controller->Close();
    windows.push_back(entry->hwnd);
  }
  for (HWND window : windows) DestroyWindow(window);
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(status);
}

void request_exit(Runtime& runtime, std::optional<int> status) {
  if (runtime.exiting) return;
  if (exit_allowed(runtime.run_event_callback, runtime.handle(), status))
    end_process(runtime, status.value_or(0));
}

std::wstring wide(std::string_view text) {
  return platform::win32::utf16_from_utf8(text).value_or(std::wstring());
}

std::string narrow(std::wstring_view text) { return platform::win32::utf8_from_utf16(text); }

}  // namespace win32

StateStore& state_store(Runtime& runtime) { return runtime.state; }
AppParts& app_parts(Runtime& runtime) { return runtime; }

// --- AppHandle -------------------------------------------------------------

const AppManifest& AppHandle::manifest() const { return runtime_->manifest; }

std::optional<Window> AppHandle::get_window(std::string_view label) const {
  if (!win32::find_window(*runtime_, label)) return std::nullopt;
  return Access::window(*this, std::string(label));
}

std::vector<Window> AppHandle::windows() const {
  std::vector<Window> all;
  for (const auto& [label, entry] : runtime_->windows) all.push_back(Access::window(*this, label));
  return all;
}

void AppHandle::spawn(std::function<void()> task) const {
  win32::post_task(*runtime_, std::move(task));
}

void AppHandle::exit(int status) const {
  Runtime& runtime = *runtime_;
  // The UI thread before the loop runs (a service while the application is
  // built) ends the process at once.
  if (GetCurrentThreadId() == runtime.ui_thread && !runtime.loop_running) win32::end_process(runtime, status);
  // Everything else is asked of the UI thread, the only one that may clean
  // up. Before the loop runs the request waits for its first turn, after
  // the setup hook.
  if (PostMessageW(runtime.loop_window, win32::kExitMessage, static_cast<WPARAM>(status), 0)) return;
  // The loop's queue is full: the process ends as it is, without the
  // clean-up only the UI thread may do.
  if (GetCurrentThreadId() == runtime.ui_thread) win32::end_process(runtime, status);
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(status);
}

// WebView2 lets a page answer its beforeunload only through its own
// window.close(), which it refuses for a window it did not open: there is
// no way to ask the main window's page. Every page counts as agreeing.
Result<void> AppHandle::ask_pages_to_leave(std::chrono::milliseconds, LeaveAnswerCallback done) const {
  auto runtime = runtime_;
  if (!win32::post_task(*runtime, [runtime, done = std::move(done)] {
        AppHandle app = runtime->handle();
        done(app, LeaveAnswer::Leave);
      }))
    return fail("the loop takes no more tasks");
  return {};
}

bool AppHandle::asking_pages() const { return false; }

// --- App and AppBuilder ----------------------------------------------------

void App::run(RunEventCallback on_run_event) {
  runtime_->run_event_callback = std::move(on_run_event);
  PostMessageW(runtime_->loop_window, win32::kReadyMessage, 0, 0);
  MSG message;
  while (true) {
    BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0 || got == -1) break;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // WM_QUIT only comes from something outside the shell.
  win32::end_process(*runtime_, 0);
}

Result<App> AppBuilder::build(AppManifest manifest) && {
  auto runtime = std::make_shared<Runtime>();
  runtime->self = runtime;
  static_cast<AppParts&>(*runtime) = Access::parts(std::move(*this), std::move(manifest));
  runtime->ui_thread = GetCurrentThreadId();

  // The engine's objects and the shell's dialogs want a single-threaded
  // apartment on the thread that runs the loop.
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(com) && com != RPC_E_CHANGED_MODE)
    return std::unexpected(platform::win32::hresult_error("CoInitializeEx", com));
  if (com == RPC_E_CHANGED_MODE) return fail("the UI thread is already in a multi-threaded COM apartment");

  // Before any window: the guard's own window and ours then both scale.
  win32::set_per_monitor_dpi_awareness();

  // Before the services, which may hand the application to other threads:
  // their tasks and exits reach the UI thread through it from the start.
  if (auto created = win32::create_loop_window(*runtime); !created)
    return std::unexpected(created.error());

  // Services first, in order: the single-instance guard must end a second
  // launch before a window or a tray icon exists (the loop's window is
  // message-only and never shown).
  AppHandle app = Access::handle(runtime);
  if (auto initialized = initialize_services(runtime->services, app); !initialized)
    return std::unexpected(initialized.error());

  win32::set_application_identity(runtime->manifest.application_id);
  runtime->big_icon = win32::icon_for(runtime->manifest, SM_CXICON, SM_CYICON);
  runtime->small_icon = win32::icon_for(runtime->manifest, SM_CXSMICON, SM_CYSMICON);
  if (auto registered = win32::register_window_class(*runtime); !registered)
    return std::unexpected(registered.error());
  return Access::app(runtime);
}

}  // namespace korrid::shell

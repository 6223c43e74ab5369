// The Windows backend's state, shared by its files. Everything here belongs
// to the UI thread, a single-threaded COM apartment, except `state` (under
// its own mutex) and what AppHandle::spawn and AppHandle::exit post to the
// loop's window from other threads.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "shell/window.h"
#include "access.h"
#include "run_loop.h"
#include "state_store.h"
#include "window_settings.h"
#include "win32/com_win32.h"

namespace korrid::shell {

namespace win32 {
class NewWindowHandoff;
struct Download;
}

struct WindowEntry {
  std::string label;
  std::uint64_t serial = 0;  // tells a later window of the same label apart
  HWND hwnd = nullptr;
  WindowSettings settings;
  win32::ComPtr<ICoreWebView2Controller> controller;
  win32::ComPtr<ICoreWebView2> view;
  std::uint64_t environment_generation = 0;  // of the environment the view came from
  // What the window was asked to load before its web view existed: an
  // address, or a page of the application's own.
  std::optional<std::string> pending_url;
  std::optional<std::string> pending_page;
  // A page's request for this window, answered with its web view.
  std::shared_ptr<win32::NewWindowHandoff> opening;
  // Handed to the page as the window its request opened, so the page's
  // script may close it (Chromium lets script close only such windows).
  bool opened_by_page = false;
  bool awaiting_page = false;   // such a window has not shown a page yet
  bool close_asked = false;     // the page is being asked whether it may close
  // What the window shows, and the address the hook's own page stands for
  // while it shows one.
  std::optional<std::string> shown;
  std::optional<std::string> stands_for;
  bool local_page_loading = false;
  // Closed while its downloads ran: hidden, and closed when the last ends,
  // since the engine stops telling a closed web view's downloads' ends.
  bool close_after_downloads = false;
};

// The engine: WebView2Loader.dll and the one environment of the process.
struct Engine {
  HMODULE loader = nullptr;
  win32::ComPtr<ICoreWebView2Environment> environment;
  bool creating = false;
  // Counts environments: a browser process that ended takes its
  // environment with it.
  std::uint64_t generation = 1;
  // Windows waiting for the environment, by label and serial.
  std::vector<std::pair<std::string, std::uint64_t>> waiting;
};

struct TrayEntry;

struct Runtime : AppParts {
  StateStore state;

  DWORD ui_thread = 0;
  HWND loop_window = nullptr;  // takes posted tasks and exits
  HICON big_icon = nullptr, small_icon = nullptr;
  bool loop_running = false;  // the UI thread's alone
  bool exiting = false;

  std::map<std::string, std::unique_ptr<WindowEntry>, std::less<>> windows;
  std::uint64_t next_serial = 1;
  // Numbers the user activations that new-window requests come with.
  std::uint64_t activations = 0;
  Engine engine;
  std::vector<std::shared_ptr<TrayEntry>> trays;
  // Downloads under way, held here until they end (download_win32.cpp).
  std::vector<std::shared_ptr<win32::Download>> downloads;

  // While a modal loop of ours runs (a dialog, the tray menu) with
  // application code possibly below it on the stack, tasks wait here
  // instead of running inside it.
  int modal_depth = 0;
  std::deque<std::function<void()>> deferred;

  std::weak_ptr<Runtime> self;
  AppHandle handle() { return Access::handle(self.lock()); }
};

namespace win32 {

inline constexpr UINT kRunTaskMessage = WM_APP + 1;
inline constexpr UINT kExitMessage = WM_APP + 2;
inline constexpr UINT kReadyMessage = WM_APP + 3;
inline constexpr UINT kDrainMessage = WM_APP + 4;
// The loop window's timer that looks at downloads under way.
inline constexpr UINT_PTR kDownloadCheckTimer = 1;

// Runs `fn` on the UI thread on a later turn of the loop; from any thread.
// False when the loop's window is gone.
bool post_task(Runtime& runtime, std::function<void()> fn);

// Ends the process after the shell's clean-up; never returns.
[[noreturn]] void end_process(Runtime& runtime, int status);
// Offers an exit request to the application and ends the process unless it
// is prevented; `status` is none when the shell asks on its own.
void request_exit(Runtime& runtime, std::optional<int> status);

// Marks a modal loop of ours; tasks posted meanwhile run after it.
class ModalScope {
 public:
  explicit ModalScope(Runtime& runtime);
  ~ModalScope();
  ModalScope(const ModalScope&) = delete;
  ModalScope& operator=(const ModalScope&) = delete;

 private:
  Runtime& runtime_;
};

WindowEntry* find_window(Runtime& runtime, std::string_view label);

// The engine's part of a window (engine_win32.cpp).
// Whether the loader and a runtime are there; the error says which is
// missing. Creates nothing.
Result<void> check_engine(Runtime& runtime);
// Shows the shell's dialog that asks the user to install the runtime.
void show_missing_runtime_dialog(Runtime& runtime, const std::string& detail);
// Starts making the window's web view: the environment first, once per
// process, then the window's controller.
void start_web_view(Runtime& runtime, WindowEntry& entry);
// The window for `settings`, once the engine is known to run: a native
// window now, its web view when the engine has made it.
Result<WindowEntry*> build_window(Runtime& runtime, WindowSettings settings);
// Gives the window its new controller and web view, then its page hooks.
void attach_controller(Runtime& runtime, WindowEntry& entry, ICoreWebView2Controller* controller);
// Drops the window's web view for a new one, of a new environment when the
// old one's browser process has gone; loads what `pending_url` or
// `pending_page` say once it exists.
void replace_web_view(Runtime& runtime, WindowEntry& entry, bool new_environment);
// Wires the engine's events to the window's hooks (events_win32.cpp).
void install_page_hooks(Runtime& runtime, WindowEntry& entry);

// A close request for the window, offered to the application first. One
// from the window manager asks the page of a page-opened window before it
// goes (its beforeunload, with the engine's own dialog); the page's own
// window.close() has asked it already.
enum class CloseSource { WindowManager, Page };
void request_close(Runtime& runtime, const std::string& label, CloseSource source);

// The shell's window class, registered once.
Result<void> register_window_class(Runtime& runtime);

void remove_tray_icons(Runtime& runtime);

// `text` in UTF-16; unconvertible text becomes empty.
std::wstring wide(std::string_view text);
std::string narrow(std::wstring_view text);

}  // namespace win32
}  // namespace korrid::shell

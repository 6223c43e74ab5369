// The webview window shell: an application built from services, a setup
// hook, a window-event handler and a manifest, then run on the UI thread's
// event loop until an exit with a status ends the process.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "base/result.h"
#include "shell/app_manifest.h"

namespace korrid::shell {

struct Runtime;  // the backend's state, one per process
// The backends' way into what the types below keep from the application:
// the runtime behind a handle, what a builder gathered, an event's answer.
struct Access;
class AppHandle;
class Window;

// A part of the application that the shell sets up while it builds, in the
// order of registration, before the event loop runs.
class Service {
 public:
  virtual ~Service() = default;
  virtual std::string_view name() const = 0;
  virtual Result<void> initialize(AppHandle& app) = 0;
};

// A request to close one window, delivered on the UI thread. It comes from
// the window manager (close button, Alt+F4, the taskbar) or from the page's
// own window.close(). Unless the handler prevents it, the window closes as
// a browser tab does: a close from the window manager first lets the page
// answer its beforeunload question, through the engine's own dialog, and
// the window closes when the page agrees.
class WindowEvent {
 public:
  // Keep the window open.
  void prevent_close() { close_prevented_ = true; }

 private:
  friend struct Access;
  bool close_prevented_ = false;
};

// A request to end the run loop, delivered on the UI thread.
class RunEvent {
 public:
  // The status the exit was asked with; none when the shell raises the
  // request itself (the last window went away).
  std::optional<int> exit_status() const { return status_; }
  void prevent_exit() { exit_prevented_ = true; }

 private:
  friend struct Access;
  explicit RunEvent(std::optional<int> exit_status) : status_(exit_status) {}
  std::optional<int> status_;
  bool exit_prevented_ = false;
};

// How the web views draw. Off: no hardware-accelerated compositing; pages are
// painted on the CPU straight into the window, which is what a machine
// without a GPU ends up doing anyway, minus the cost of emulating the GPU.
enum class Compositing { EngineDefault, Off };

// The status a process ends with when its start fails: the application
// could not be built, or its setup hook failed.
inline constexpr int kStartFailureStatus = 101;

// What the pages said when asked whether they may be left.
enum class LeaveAnswer { Leave, Stay };

using SetupHook = std::function<Result<void>(AppHandle&)>;
using LeaveAnswerCallback = std::function<void(AppHandle&, LeaveAnswer)>;
using WindowEventHandler = std::function<void(Window&, WindowEvent&)>;
using RunEventCallback = std::function<void(AppHandle&, RunEvent&)>;

// The shared, cloneable handle to the running application. Copies may move
// to any thread; `spawn` and `exit` may be called from any thread, every
// other operation from the UI thread only.
class AppHandle {
 public:
  const AppManifest& manifest() const;
  std::optional<Window> get_window(std::string_view label) const;
  // Every window there is now.
  std::vector<Window> windows() const;

  // Runs `task` later on the UI thread; nobody waits for it.
  void spawn(std::function<void()> task) const;
  // Asks the UI thread, the only one that cleans up, to end the process
  // with `status`; before the loop runs the request waits for its first
  // turn, after the setup hook. Only on the UI thread before the loop runs
  // (a service while the application is built) does it end the process at
  // once.
  void exit(int status) const;

  // Asks the page of every window whether it may be left, as a browser
  // asks its tabs before it quits: each page runs its beforeunload, and a
  // page that wants its user to decide asks with the engine's own dialog,
  // its window shown first if it was hidden. `done` runs once, on the UI
  // thread: Stay as soon as a user chose to stay on a page, else Leave once
  // every page agreed. A page that within `patience` has neither agreed nor
  // begun to ask its user (busy, hung) counts as agreeing; a user who is
  // being asked is waited for. A page that agreed is left as it is: nothing
  // unloads it or closes its window. UI thread only; fails while an earlier
  // question has not been answered.
  Result<void> ask_pages_to_leave(std::chrono::milliseconds patience, LeaveAnswerCallback done) const;
  // True from ask_pages_to_leave until its answer.
  bool asking_pages() const;

  // Typed shared state that services put in while they initialise.
  template <class T>
  void manage(std::shared_ptr<T> value) const {
    put_state(std::type_index(typeid(T)), std::move(value));
  }
  // Stops the process when nothing of that type was put in: a lookup before
  // registration is a programming error.
  template <class T>
  T& state() const {
    return *static_cast<T*>(get_state(std::type_index(typeid(T)), typeid(T).name()));
  }


 private:
  friend struct Access;
  explicit AppHandle(std::shared_ptr<Runtime> runtime) : runtime_(std::move(runtime)) {}
  void put_state(std::type_index type, std::shared_ptr<void> value) const;
  void* get_state(std::type_index type, const char* type_name) const;
  std::shared_ptr<Runtime> runtime_;
};

class App {
 public:
  // Runs the event loop with `on_run_event`; the process ends inside it.
  [[noreturn]] void run(RunEventCallback on_run_event);

 private:
  friend struct Access;
  explicit App(std::shared_ptr<Runtime> runtime) : runtime_(std::move(runtime)) {}
  std::shared_ptr<Runtime> runtime_;
};

class AppBuilder {
 public:
  AppBuilder();
  AppBuilder& service(std::unique_ptr<Service> service);
  AppBuilder& setup(SetupHook hook);
  AppBuilder& on_window_event(WindowEventHandler handler);
  // For every web view the application builds; engines that choose for
  // themselves may ignore it.
  AppBuilder& compositing(Compositing compositing);
  // Initialises the services in the order they were registered (a service
  // may end the process here), then the toolkit and the web engine.
  Result<App> build(AppManifest manifest) &&;

 private:
  friend struct Access;
  std::vector<std::unique_ptr<Service>> services_;
  SetupHook setup_;
  WindowEventHandler window_event_handler_;
  Compositing compositing_ = Compositing::EngineDefault;
};

}  // namespace korrid::shell

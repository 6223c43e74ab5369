// Application windows: a webview in a toplevel window, found by label.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "shell/app.h"
#include "url/url.h"

namespace korrid::shell {

// A reference to a window by label. Operations fail once it is gone.
class Window {
 public:
  const std::string& label() const { return label_; }
  const AppHandle& app() const { return app_; }

  Result<void> show();
  Result<void> hide();
  Result<void> unminimize();
  // `activation_token`: the token of the launch that asked for the window
  // (empty for none), which is what lets the window manager hand the focus
  // to a window of another process. Windows has no tokens and ignores it:
  // there a launch hands over its foreground right itself.
  Result<void> set_focus(std::string_view activation_token);
  Result<void> navigate(const url::Url& target);
  // The page's zoom level, 1.0 for 100 %.
  Result<void> set_zoom(double level);
  // Shows `text` at the end of the window's title for a moment.
  Result<void> say_briefly(std::string text);

 private:
  friend struct Access;
  Window(AppHandle app, std::string label) : app_(std::move(app)), label_(std::move(label)) {}
  AppHandle app_;
  std::string label_;
};

// A page's request for a window of its own: window.open(), a link or form
// with a target of its own. It lives only while the new-window hook runs.
// To give the page a window, the hook builds one for the request
// (WindowBuilder::opened_for) and answers with it: the engine then loads the
// target into that window itself, as the page's own navigation (with its
// referrer, its opener, and window.open() returning the window). The
// backend keeps here what it needs to hand the engine that window.
//
// The last click or key press on the requesting window, if there was one.
// `id` numbers them, so that requests made during one activation share it;
// `origin` is the serialised origin of the frame it went to ("null" for an
// opaque one), none when the window could not tell. `engine_gesture`: the
// engine handles the request as part of a user gesture; `since`: how long
// ago the press was, on the monotonic clock.
struct UserActivation {
  std::uint64_t id = 0;
  std::optional<std::string> origin;
  bool engine_gesture = false;
  std::chrono::steady_clock::duration since{};
};

class NewWindowRequest {
 public:
  const url::Url& target() const { return target_; }
  const std::optional<UserActivation>& activation() const { return activation_; }

 private:
  friend struct Access;
  struct Engine;  // the backend's side of the request
  NewWindowRequest(url::Url target, Engine& engine, std::optional<UserActivation> activation)
      : target_(std::move(target)), engine_(&engine), activation_(std::move(activation)) {}
  url::Url target_;
  Engine* engine_;
  std::optional<UserActivation> activation_;
};

// The new-window hook's answer: create, with the window it built for the
// request, or deny, and no window is opened (the page's window.open()
// gives null). A window built for the request that the answer does not
// name is closed.
class NewWindowResponse {
 public:
  static NewWindowResponse deny() { return NewWindowResponse(std::nullopt); }
  static NewWindowResponse create(Window window) { return NewWindowResponse(std::move(window)); }

 private:
  friend struct Access;
  explicit NewWindowResponse(std::optional<Window> window) : window_(std::move(window)) {}
  std::optional<Window> window_;
};

struct DownloadRequested {
  url::Url url;
  // The engine's proposal, which the hook may replace: the folder to save in
  // and the file name in it. The shell never hands the engine an existing
  // path: the engine writes a private file in that folder, which is moved to
  // the name once complete, without replacing anything there.
  std::filesystem::path destination;
  // When the name is taken by then, the file gets the first free name of
  // alternative(1), alternative(2), ...: plain names for the same folder.
  // Without it a taken name fails the download.
  std::function<std::filesystem::path(unsigned n)> alternative;
};

struct DownloadFinished {
  std::optional<std::filesystem::path> path;  // the file actually written
  bool success = false;  // false when it failed or was cancelled; nothing is left behind
};

// How far one download has come: reported when it starts, as its data
// arrive, and once when it has ended, however it ended.
struct DownloadProgress {
  std::uint64_t id = 0;  // the same in every report of one download, and no other's
  std::uint64_t received = 0;
  std::optional<std::uint64_t> expected;  // the size the server announced, if it did
  bool ended = false;
};

// The hook's answer to a navigation.
struct NavigationDecision {
  bool proceed = true;
  // Run when a refused navigation was the window's own and has been stopped.
  std::function<void()> on_refused;
};

// Asked before a navigation starts in the window: a link, a form, a script,
// a server redirect, a load the application asked for. The engine asks
// before it can say whether the window itself or a frame inside the page is
// navigating, and so does the hook, which therefore must not act on its
// answer itself: the answer applies to the window's own navigation only
// (a frame loads whatever the answer), and `on_refused` runs only when the
// window's own navigation was refused, before any request was sent.
using NavigationHook = std::function<NavigationDecision(const url::Url& target)>;
// Called on the UI thread while the engine waits for the answer.
using NewWindowHook = std::function<NewWindowResponse(const NewWindowRequest& request)>;

// The web process that ran the window's page ended without the window
// asking for it: it crashed, went over its memory limit or was killed. The
// window shows nothing until it loads something again. Where the engine
// tells it, a process that stopped answering is reported too, again every
// few seconds for as long as it does not answer.
struct WebProcessEnded {
  enum class Cause { Crashed, ExceededMemoryLimit, Unresponsive };
  Cause cause = Cause::Crashed;
  std::chrono::steady_clock::time_point at;  // the monotonic clock at the event
  // The address the window stood for: the page it showed, or the page a
  // local page shown by the hook stood in for. None before any load.
  std::optional<url::Url> address;
};

// What the window does next.
struct AfterWebProcessEnded {
  enum class Action {
    LoadAgain,  // loads `WebProcessEnded::address` afresh in a new process
    ShowPage,   // shows `page` (HTML of the application's own, with no
                // address of its own), standing for that address
    Wait,       // leaves the page as it is (an unresponsive one may recover)
  };
  Action action = Action::LoadAgain;
  std::string page;
};
using WebProcessHook = std::function<AfterWebProcessEnded(const WebProcessEnded&)>;

// The window's own load failed: its top document could not be had. Frames
// inside the page are not reported, nor is a load the navigation hook
// refused (it is stopped before it starts).
struct LoadFailed {
  // The address that failed, as the engine has it; none when it does not
  // parse.
  std::optional<url::Url> address;
  // Where the engine says the failure comes from.
  enum class Domain {
    Network,   // the address could not be reached or read: name lookup,
               // connection, transfer
    Tls,       // the server's certificate or the secure connection failed
    Policy,    // the engine itself stopped it: a response that became a
               // download, one it cannot show, a blocked or refused load
    Download,  // the load was a download
    Other,
  };
  Domain domain = Domain::Other;
  // Stopped before its end: by the page (another navigation, stop()), by
  // the user, or by the application.
  bool cancelled = false;
};
// Answers with a page of the application's own (HTML with no address of
// its own) that the window shows in place of the failed one, standing for
// its address; or with none, and the window keeps what it showed.
using LoadFailedHook = std::function<std::optional<std::string>(const LoadFailed&)>;
// Called once when a download is requested (true lets it proceed) and once
// when it has finished.
using DownloadHook =
    std::function<bool(Window& window, std::variant<DownloadRequested*, const DownloadFinished*>)>;

using DownloadProgressHook = std::function<void(const DownloadProgress&)>;

// Where a window is on the desktop, to put it back there later. The size is
// the window's inner size in logical pixels as it is when not maximised;
// the position is the top-left corner of its frame on the desktop, only
// where the display server lets clients place windows (X11, Windows; not
// Wayland).
struct WindowPlacement {
  int width = 0, height = 0;
  std::optional<std::pair<int, int>> position;
  bool maximized = false;
  bool operator==(const WindowPlacement&) const = default;
};
// Called once the window has kept its new size, place or maximised state
// for half a second, and at the application's clean end for a change not
// yet reported.
using PlacementHook = std::function<void(const WindowPlacement&)>;

// The words of a window's find bar, which the application gives: the
// field's placeholder, the count of matches (0: none found) and the
// tooltips of the buttons to the previous and the next match.
struct FindBarText {
  std::string placeholder;
  std::function<std::string(unsigned count)> matches;
  std::string previous, next;
};

// Where a print to a file goes unless the user says otherwise: a folder and
// a file name without its extension, which the chosen format adds.
struct PrintToFile {
  std::filesystem::path folder;
  std::string name;
};
// Asked with the page's title each time the page is printed.
using PrintHook = std::function<std::optional<PrintToFile>(std::string_view title)>;

// Spell checking in the page's editable fields, in `languages` (dictionary
// names: "de_DE", "en"), those of them that have a dictionary; in the first
// of `fallback` that has one when none of them has. Without a dictionary
// nothing is marked.
struct SpellChecking {
  std::vector<std::string> languages;
  std::vector<std::string> fallback;
};

// One monitor's area on the desktop, in logical pixels.
struct MonitorArea {
  int x = 0, y = 0, width = 0, height = 0;
};
// The monitors of the desktop the application's windows are shown on; on
// the UI thread.
std::vector<MonitorArea> monitor_areas(const AppHandle& app);
// A zoom key the page left unhandled: Ctrl+plus (Ctrl+= and the keypad's
// plus too), Ctrl+minus, Ctrl+0, and Ctrl with the wheel turned up or down.
enum class ZoomKey { In, Out, Reset };
using ZoomKeyHook = std::function<void(Window& window, ZoomKey key)>;

class WindowBuilder {
 public:
  WindowBuilder(AppHandle app, std::string label, url::Url external_url);
  WindowBuilder& title(std::string title);
  WindowBuilder& inner_size(double width, double height);  // logical pixels
  WindowBuilder& min_inner_size(double width, double height);
  WindowBuilder& visible(bool visible);
  // The shell has no native drop handler: drops always reach the page as
  // page events. Asking for one makes the build fail.
  WindowBuilder& drag_drop_handler(bool enabled);
  WindowBuilder& on_navigation(NavigationHook hook);
  WindowBuilder& on_new_window(NewWindowHook hook);
  WindowBuilder& on_download(DownloadHook hook);
  WindowBuilder& on_web_process_ended(WebProcessHook hook);
  WindowBuilder& on_load_failed(LoadFailedHook hook);
  // Builds the window a page asked for, from inside the new-window hook:
  // it loads nothing itself (the engine loads the request's target once the
  // hook answers with it) and maps when the engine has its page ready. Such
  // a window is the page's: when its first navigation turns into a download
  // before it showed a page, it closes once the download has started, as
  // browsers close the tab they opened for one; the download goes on.
  WindowBuilder& opened_for(const NewWindowRequest& request);
  // The token of the launch the window is built for: a visible window maps
  // with it, so the window manager gives it the focus as it would to the
  // launch itself (see Window::set_focus).
  WindowBuilder& activation_token(std::string token);
  // Kept by each download that the window starts, to its end.
  WindowBuilder& on_download_progress(DownloadProgressHook hook);
  // Runs `action` on the desktop's key for quitting an application when
  // the page leaves it unhandled, as a browser gives the page its keys
  // first: Ctrl+Q on Linux desktops. Windows has no such key (its users
  // close with Alt+F4), so nothing is bound there.
  WindowBuilder& quit_shortcut(std::function<void(AppHandle&)> action);
  // Opens the window at `placement` in place of the inner size and the
  // system's choice of place; a position is ignored where clients cannot
  // place windows.
  WindowBuilder& placement(WindowPlacement placement);
  WindowBuilder& on_placement_changed(PlacementHook hook);
  // A find bar in the window for finding text in the page, case-insensitive:
  // Ctrl+F opens it, Enter and F3 go to the next match, Shift+Enter and
  // Shift+F3 to the previous one, Escape closes it and gives the page back
  // the focus. A page that handles these keys itself keeps them. Windows
  // has the engine's own and ignores this.
  WindowBuilder& find_bar(FindBarText text);
  // Printing the page, by the page's window.print() or by Ctrl+P when the
  // page leaves it, opens the print dialog with the hook's proposal for a
  // print to a file. Windows has the engine's own and ignores this.
  WindowBuilder& on_print(PrintHook hook);
  // The dictionaries are loaded when a key is first pressed in such a
  // window, not before: most starts type nothing. Windows has the engine's
  // own and ignores this.
  WindowBuilder& spell_checking(SpellChecking languages);
  // The zoom level the page shows at first, 1.0 for 100 %.
  WindowBuilder& zoom(double level);
  // Without it the zoom keys reach only the page. Windows keeps the
  // engine's own zoom keys, which need no hook.
  WindowBuilder& on_zoom_key(ZoomKeyHook hook);
  // Consumes the builder's settings. Fails, leaving nothing behind, when
  // the label is in use.
  Result<Window> build();

  WindowBuilder(WindowBuilder&&) noexcept;
  WindowBuilder& operator=(WindowBuilder&&) noexcept;
  ~WindowBuilder();

 private:
  friend struct Access;
  struct Settings;
  AppHandle app_;
  std::unique_ptr<Settings> settings_;
};

}  // namespace korrid::shell

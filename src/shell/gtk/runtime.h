// The GTK backend's state, shared by its files. Everything here lives on the
// UI thread, except `state` (under its mutex) and `ui_thread`, written once
// before any other thread can have the runtime; AppHandle::spawn and
// AppHandle::exit reach it from other threads only through the loop.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include "shell/app.h"
#include "shell/window.h"
#include "glib/owned.h"
#include "access.h"
#include "run_loop.h"
#include "state_store.h"
#include "window_settings.h"

namespace korrid::shell {

namespace gtk {
using glib::adopt;
using glib::GCharPtr;
using glib::GObjectPtr;
using glib::Owned;
using glib::OwnedError;
using UserScriptPtr = Owned<WebKitUserScript, &webkit_user_script_unref>;
using ContentFilterPtr = Owned<WebKitUserContentFilter, &webkit_user_content_filter_unref>;
}  // namespace gtk

struct WindowEntry {
  std::string label;
  GtkWindow* window = nullptr;  // owned by GTK's list of toplevels until destroyed
  WebKitWebView* view = nullptr;
  WindowSettings settings;
  // While the window shows a local page in place of a page whose web
  // process ended: that page's address.
  std::optional<std::string> stands_for;
  bool local_page_loading = false;
  // A window the page asked for, until it shows a page of its own: a
  // download as its first navigation closes it.
  bool awaiting_page = false;
  // The page was asked (webkit_web_view_try_close) and its "close" is the
  // answer, not a new request.
  bool close_asked = false;
  // The page was asked whether it may be left (AppHandle::ask_pages_to_leave):
  // its "close" answers that question and closes nothing.
  bool leave_asked = false;
  // The timer that ends Window::say_briefly's addition to the title.
  guint title_moment = 0;
  // Where the window was when it was last hidden. A Wayland compositor
  // forgets a surface once it is unmapped, and GTK would map it again at
  // its default size; on X11 the window manager may place it anew.
  using Placement = WindowPlacement;
  std::optional<Placement> hidden_at;
  // GDK on Wayland maps a surface made anew at the size it saved when the
  // window was first shown, whatever was asked for while it was hidden; the
  // size is asked for again once the compositor has configured it.
  std::optional<std::pair<int, int>> size_after_map;
  // For the placement hook: the report waiting for the window to keep
  // still, the window's size and place when last seen not maximised, and
  // what was last reported.
  glib::SourceId placement_timer;
  // The box that holds the view, and what else the window shows above it.
  GtkBox* content = nullptr;
  struct FindBar {
    GtkSearchBar* bar = nullptr;
    GtkEntry* entry = nullptr;
    GtkLabel* count = nullptr;
    std::string text;  // sought last: the bar empties its field on closing
  };
  std::optional<FindBar> find_bar;  // made when first opened
  WindowPlacement normal_placement;
  std::optional<WindowPlacement> reported_placement;
};

// What a new-window request needs of the engine: the requesting view, to
// which the new one must be related, and the view built for it.
struct NewWindowRequest::Engine {
  WebKitWebView* requester = nullptr;
  WebKitWebView* built = nullptr;
};

namespace gtk {
struct LeaveQuestion;  // leave_pages_gtk.cpp
}

struct Runtime : AppParts {

  gtk::GObjectPtr<WebKitWebContext> web_context;
  // The session bus, or why there is none: then nothing of ours uses it.
  gtk::GObjectPtr<GDBusConnection> session_bus;
  std::optional<std::string> session_bus_error;
  // Following the desktop's dark or light wish, from the first window on.
  bool color_scheme_followed = false;
  bool spell_checking_on = false;
  guint portal_subscription = 0;
  gtk::GObjectPtr<GSettings> gnome_interface;
  std::map<std::string, std::unique_ptr<WindowEntry>, std::less<>> windows;
  bool loop_running = false;
  std::thread::id ui_thread;
  bool exiting = false;

  StateStore state;
  // While the pages are asked whether they may be left.
  std::shared_ptr<gtk::LeaveQuestion> leave_question;

  std::weak_ptr<Runtime> self;
  AppHandle handle() { return Access::handle(self.lock()); }
};

namespace gtk {

// What a callback carries to find the runtime again: never the runtime
// itself, nor a window's entry, which goes away with its window; a late
// signal must find nothing rather than something gone.
struct RuntimeRef {
  std::weak_ptr<Runtime> runtime;
  std::string label;  // the window's, for a window's callbacks
};

// Set up once per web context (the backend's files each own one concern).
Result<void> ensure_web_context(Runtime& runtime);
void register_local_content_scheme(Runtime& runtime);
void install_download_handling(Runtime& runtime);
// Dark or light as the desktop prefers, now and as it changes.
void follow_desktop_color_scheme(Runtime& runtime);
// Set up once per window, before its first load.
void install_navigation_hooks(Runtime& runtime, WindowEntry& entry);
void install_page_bridge(Runtime& runtime, WindowEntry& entry, WebKitUserContentManager* content);
void install_user_activation(WindowEntry& entry, WebKitUserContentManager* content);
// Before the window first maps: where it opens, and the placement hook's
// watch on it.
void install_placement(Runtime& runtime, WindowEntry& entry);
// The find bar's keys on the view, and the bar itself once asked for.
void install_find_bar(Runtime& runtime, WindowEntry& entry);
// The print dialog's proposal for a print to a file, and Ctrl+P.
void install_printing(Runtime& runtime, WindowEntry& entry);
// Spell checking from the first key pressed in the window.
void install_spell_checking(Runtime& runtime, WindowEntry& entry);
// At the clean end: reports the changes that wait for their window to keep
// still.
void report_pending_placements(Runtime& runtime);
void install_leave_question(Runtime& runtime, WindowEntry& entry);
void install_browser_keys(Runtime& runtime, WindowEntry& entry, WebKitUserContentManager* content);
void install_zoom(Runtime& runtime, WindowEntry& entry);
// The page's "close" or its window's end, offered to the question whether
// the pages may be left; true when it was the page's answer to it.
bool leave_question_answered(Runtime& runtime, WindowEntry& entry);
void leave_question_window_gone(Runtime& runtime, const std::string& label);
// The user activation a new-window request of `view` comes with, if any.
std::optional<UserActivation> user_activation(WebKitWebView* view, WebKitNavigationAction* action);

// Ends the process after the shell's clean-up; never returns.
[[noreturn]] void end_process(Runtime& runtime, int status);
// Offers an exit request to the application and ends the process unless it
// is prevented; `status` is none when the shell asks on its own.
void request_exit(Runtime& runtime, std::optional<int> status);

// Runs `fn` on the UI thread on a later loop iteration.
void post_to_ui(std::function<void()> fn);

WindowEntry* find_window(Runtime& runtime, std::string_view label);

// The window's own load failed for another reason than a refusal of ours:
// offered to the window's hook, which may give a local page to show.
void report_load_failure(Runtime& runtime, const std::string& label, const char* failing_uri,
                         const GError* error);

// Destroys the window on a later loop iteration, if it is still there.
void close_window_later(Runtime& runtime, std::string label);

}  // namespace gtk
}  // namespace korrid::shell

// The keys a browser window has, which a WebKitGTK view lacks (WebView2 has
// them by itself): reload, history, closing the window, full screen, and the
// application's own quit key. The page gets every key first, as in a
// browser, so that a hosted application's own shortcuts win.
//
// WebKitGTK hands a key to the web process and, when the page leaves it
// unhandled (no preventDefault), sends the event through GTK again with the
// view passing it on: the window's key-press-event then runs its handlers
// connected after its own. That is where these are, and nothing sees a key
// the page took. Accelerators would come before the page.
//
// Alt+Left and Alt+Right never come back: measured on WebKitGTK 2.50, the
// engine counts an arrow key the page left alone as its own (it would
// scroll). So a script of ours, in a world of its own in the top document,
// looks at them once the page's handlers have run and says which ones the
// page left. The view passes no mouse button on to the window, handled or
// not, so the mouse's back and forward buttons are taken at the view,
// before the page.
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/trampoline.h"
#include "shell/window.h"
#include "gtk/runtime.h"

namespace korrid::shell::gtk {

namespace {

// The mouse's back and forward buttons, as X11 and Wayland number them.
constexpr guint kBackButton = 8;
constexpr guint kForwardButton = 9;

constexpr const char* kHandler = "korridHistoryKey";
constexpr const char* kWorld = "korrid-history-keys";
constexpr const char* kHistoryKeyScript = R"js((() => {
  const handler = window.webkit.messageHandlers.korridHistoryKey;
  const post = handler.postMessage.bind(handler);
  window.addEventListener("keydown", (event) => {
    if (!event.isTrusted || !event.altKey || event.ctrlKey || event.shiftKey || event.metaKey) return;
    if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
    // After every handler of the page, whenever it registered them.
    setTimeout(() => { if (!event.defaultPrevented) post(event.key); }, 0);
  });
})();
)js";

void go_back(WebKitWebView* view) {
  // The navigation hook decides on the entry as on any navigation.
  if (webkit_web_view_can_go_back(view)) webkit_web_view_go_back(view);
}

void go_forward(WebKitWebView* view) {
  if (webkit_web_view_can_go_forward(view)) webkit_web_view_go_forward(view);
}

bool is_fullscreen(GtkWindow* window) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  return surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FULLSCREEN);
}

// True when the key did something here.
bool act_on_key(Runtime& runtime, WindowEntry& entry, const GdkEventKey& key) {
  const auto modifiers = key.state & gtk_accelerator_get_default_mod_mask();
  const guint keyval = gdk_keyval_to_lower(key.keyval);
  constexpr auto kCtrl = GDK_CONTROL_MASK;
  constexpr auto kShift = GDK_SHIFT_MASK;
  WebKitWebView* view = entry.view;

  if ((keyval == GDK_KEY_F5 && modifiers == 0) || (keyval == GDK_KEY_r && modifiers == kCtrl)) {
    webkit_web_view_reload(view);
    return true;
  }
  if ((keyval == GDK_KEY_F5 && modifiers == kShift) ||
      (keyval == GDK_KEY_r && modifiers == (kCtrl | kShift))) {
    webkit_web_view_reload_bypass_cache(view);
    return true;
  }
  if (keyval == GDK_KEY_w && modifiers == kCtrl) {
    // As the window manager's close: the application's handler decides, and
    // a window that closes lets its page answer its beforeunload first.
    gtk_window_close(entry.window);
    return true;
  }
  if (keyval == GDK_KEY_F11 && modifiers == 0) {
    if (is_fullscreen(entry.window)) {
      gtk_window_unfullscreen(entry.window);
    } else {
      gtk_window_fullscreen(entry.window);
    }
    return true;
  }
  if (keyval == GDK_KEY_q && modifiers == kCtrl && entry.settings.on_quit_shortcut) {
    AppHandle app = runtime.handle();
    auto action = entry.settings.on_quit_shortcut;
    action(app);
    return true;
  }
  return false;
}

extern "C" gboolean on_key_left_by_page(GtkWidget*, GdkEventKey* key, gpointer data) {
  return trampoline("key-press-event", FALSE, [&]() -> gboolean {
    auto* ref = static_cast<RuntimeRef*>(data);
    auto runtime = ref->runtime.lock();
    if (!runtime || runtime->exiting) return FALSE;
    auto* entry = find_window(*runtime, ref->label);
    if (!entry) return FALSE;
    return act_on_key(*runtime, *entry, *key);
  });
}

extern "C" gboolean on_button_press(GtkWidget*, GdkEventButton* button, gpointer data) {
  return trampoline("button-press-event", FALSE, [&]() -> gboolean {
    if (button->type != GDK_BUTTON_PRESS) return FALSE;
    if (button->button != kBackButton && button->button != kForwardButton) return FALSE;
    auto* ref = static_cast<RuntimeRef*>(data);
    auto runtime = ref->runtime.lock();
    if (!runtime || runtime->exiting) return FALSE;
    auto* entry = find_window(*runtime, ref->label);
    if (!entry) return FALSE;
    if (button->button == kBackButton) {
      go_back(entry->view);
    } else {
      go_forward(entry->view);
    }
    return TRUE;
  });
}

// An Alt+arrow the page left alone. The content manager serves every window
// of the page; the key went to the one with the keyboard focus.
extern "C" void on_history_key(WebKitUserContentManager* content, WebKitJavascriptResult* result,
                               gpointer data) {
  trampoline("a history key", [&] {
    auto runtime = static_cast<std::weak_ptr<Runtime>*>(data)->lock();
    JSCValue* value = result ? webkit_javascript_result_get_js_value(result) : nullptr;
    if (!runtime || runtime->exiting || !value || !jsc_value_is_string(value)) return;
    GCharPtr key(jsc_value_to_string(value));
    for (auto& [label, entry] : runtime->windows) {
      if (webkit_web_view_get_user_content_manager(entry->view) != content) continue;
      if (!gtk_window_is_active(entry->window)) continue;
      if (std::string_view(key.get()) == "ArrowLeft") {
        go_back(entry->view);
      } else if (std::string_view(key.get()) == "ArrowRight") {
        go_forward(entry->view);
      }
      return;
    }
  });
}

// The script and its handler, once for each content manager.
void install_history_keys(Runtime& runtime, WebKitUserContentManager* content) {
  if (g_object_get_data(G_OBJECT(content), kHandler)) return;
  g_object_set_data(G_OBJECT(content), kHandler, GINT_TO_POINTER(1));
  g_signal_connect_data(content, "script-message-received::korridHistoryKey",
                        G_CALLBACK(&on_history_key), new std::weak_ptr<Runtime>(runtime.self),
                        &glib::closure_notify<std::weak_ptr<Runtime>>, GConnectFlags(0));
  if (!webkit_user_content_manager_register_script_message_handler_in_world(content, kHandler, kWorld))
    return;
  UserScriptPtr script(webkit_user_script_new_for_world(
      kHistoryKeyScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      kWorld, nullptr, nullptr));
  webkit_user_content_manager_add_script(content, script.get());
}

}  // namespace

void install_browser_keys(Runtime& runtime, WindowEntry& entry, WebKitUserContentManager* content) {
  g_signal_connect_data(entry.window, "key-press-event", G_CALLBACK(&on_key_left_by_page),
                        new RuntimeRef{runtime.self, entry.label}, &glib::closure_notify<RuntimeRef>,
                        G_CONNECT_AFTER);
  g_signal_connect_data(entry.view, "button-press-event", G_CALLBACK(&on_button_press),
                        new RuntimeRef{runtime.self, entry.label}, &glib::closure_notify<RuntimeRef>,
                        GConnectFlags(0));
  install_history_keys(runtime, content);
}

}  // namespace korrid::shell::gtk

// Which click or key press a page's new-window request belongs to, and in
// which frame that input landed.
//
// WebKit says whether a request comes with a user gesture, not which one
// nor from which frame. So the window counts the presses it receives, and a script of ours, in a world of its own in every
// frame, reports the origin of the frame that each trusted pointerdown or
// keydown reaches. Pages cannot reach that world or forge trusted events;
// a frame's own location.origin, read there, is the truth about it. The
// press is counted here before the web process sees it; its report comes
// after, and belongs to the press counted last: a press whose report has
// not come is of unknown origin.
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "shell/gtk/gobject.h"
#include "shell/gtk/runtime.h"
#include "shell/window.h"

namespace korrid::shell::gtk {

namespace {

constexpr const char* kHandler = "korridActivation";
constexpr const char* kWorld = "korrid-activation";

constexpr const char* kReportScript = R"js((() => {
  const handler = window.webkit.messageHandlers.korridActivation;
  const post = handler.postMessage.bind(handler);
  const origin = String(location.origin);
  const tell = (event) => { if (event.isTrusted) post(origin); };
  window.addEventListener("pointerdown", tell, true);
  window.addEventListener("keydown", tell, true);
})();
)js";

struct Presses {
  std::uint64_t count = 0;
  std::chrono::steady_clock::time_point at;
  // The origin reported for press number `reported_for`.
  std::uint64_t reported_for = 0;
  std::string origin;
};

// Kept with the view's own content manager, which lives at least as long as
// the view and its script messages.
Presses* presses_of(WebKitWebView* view) {
  return static_cast<Presses*>(
      g_object_get_data(G_OBJECT(webkit_web_view_get_user_content_manager(view)), "korrid-presses"));
}

extern "C" gboolean on_press(GtkWidget*, GdkEvent* event, gpointer data) {
  auto& presses = *static_cast<Presses*>(data);
  // A double click's extra events are the same press.
  if (event->type == GDK_BUTTON_PRESS || event->type == GDK_KEY_PRESS) {
    ++presses.count;
    presses.at = std::chrono::steady_clock::now();
  }
  return FALSE;
}

extern "C" void on_report(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto& presses = *static_cast<Presses*>(data);
  JSCValue* value = result ? webkit_javascript_result_get_js_value(result) : nullptr;
  if (!value || !jsc_value_is_string(value)) return;
  GCharPtr origin(jsc_value_to_string(value));
  presses.reported_for = presses.count;
  presses.origin = origin ? origin.get() : "null";
}

extern "C" void free_presses(gpointer data) { delete static_cast<Presses*>(data); }

}  // namespace

void install_user_activation(WindowEntry& entry, WebKitUserContentManager* content) {
  // Measured on WebKitGTK 2.50: WebKit's own blocker refuses window.open()
  // once the click's handler has awaited anything (a fetch), before asking
  // us at all, where browsers allow it. So WebKit asks about every request,
  // and the new-window hook decides, with these facts, what a press allows.
  webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(entry.view),
                                                                TRUE);
  auto* presses = new Presses;
  g_object_set_data_full(G_OBJECT(content), "korrid-presses", presses, &free_presses);
  g_signal_connect(entry.view, "button-press-event", G_CALLBACK(&on_press), presses);
  g_signal_connect(entry.view, "key-press-event", G_CALLBACK(&on_press), presses);
  g_signal_connect(content, "script-message-received::korridActivation", G_CALLBACK(&on_report),
                   presses);
  if (!webkit_user_content_manager_register_script_message_handler_in_world(content, kHandler, kWorld))
    return;
  WebKitUserScript* script = webkit_user_script_new_for_world(
      kReportScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      kWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

std::optional<UserActivation> user_activation(WebKitWebView* view, WebKitNavigationAction* action) {
  Presses* presses = presses_of(view);
  if (!presses || presses->count == 0) return std::nullopt;
  UserActivation activation{.id = presses->count,
                            .origin = std::nullopt,
                            .engine_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE,
                            .since = std::chrono::steady_clock::now() - presses->at};
  if (presses->reported_for == presses->count) {
    activation.origin = presses->origin;
  } else if (presses->reported_for == 0) {
    // Measured on WebKitGTK 2.50: the page of a view related to its opener
    // runs with the opener's content manager in the web process, so its
    // frames' reports never reach this view. The address of the view's own
    // top document is then the best fact there is about where the press
    // landed.
    if (const char* uri = webkit_web_view_get_uri(view); uri && *uri) activation.origin = uri;
  }
  return activation;
}

}  // namespace korrid::shell::gtk

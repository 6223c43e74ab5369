// Which click or key press a page's new-window request belongs to, and in
// which frame that input landed.
//
// WebKit says whether a request comes with a user gesture, not which one
// nor from which frame. So the window counts the presses it receives, and a
// script of ours, in a world of its own in every frame, reports the origin
// of the frame that each trusted pointerdown or keydown reaches. Pages
// cannot reach that world or forge trusted events; a frame's own
// location.origin, read there, is the truth about it. The press is counted
// here before the web process sees it; its report comes after, through the
// content manager that the window shares with the windows of its page, and
// belongs to the press counted last on any of them: a press whose report
// has not come is of unknown origin.
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/trampoline.h"
#include "shell/window.h"
#include "gtk/runtime.h"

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

// One view's presses.
struct Presses {
  std::uint64_t count = 0;
  std::chrono::steady_clock::time_point at;
  // The origin reported for press number `reported_for`.
  std::uint64_t reported_for = 0;
  std::string origin;
};
using PressesPtr = std::shared_ptr<Presses>;

// Kept with a content manager, which every view of a page and the windows
// it opened share: their frames all report there, and a report belongs to
// the press counted last on any of them. One pointer and one keyboard
// focus make presses on two of them within one report's way through the
// web process no more likely than two on the same view.
struct Reports {
  std::weak_ptr<Presses> last;
};

Presses* presses_of(WebKitWebView* view) {
  auto* presses = static_cast<PressesPtr*>(g_object_get_data(G_OBJECT(view), "korrid-presses"));
  return presses ? presses->get() : nullptr;
}

struct PressRef {
  std::weak_ptr<Presses> presses;
  Reports* reports;  // lives with the content manager, which outlives the view
};

extern "C" gboolean on_press(GtkWidget*, GdkEvent* event, gpointer data) {
  return trampoline("a press", FALSE, [&]() -> gboolean {
    auto* ref = static_cast<PressRef*>(data);
    auto presses = ref->presses.lock();
    // A double click's extra events are the same press.
    if (presses && (event->type == GDK_BUTTON_PRESS || event->type == GDK_KEY_PRESS)) {
      ++presses->count;
      presses->at = std::chrono::steady_clock::now();
      ref->reports->last = presses;
    }
    return FALSE;
  });
}

extern "C" void on_report(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  trampoline("a press's report", [&] {
    auto& reports = *static_cast<Reports*>(data);
    JSCValue* value = result ? webkit_javascript_result_get_js_value(result) : nullptr;
    if (!value || !jsc_value_is_string(value)) return;
    auto presses = reports.last.lock();
    if (!presses) return;
    GCharPtr origin(jsc_value_to_string(value));
    presses->reported_for = presses->count;
    presses->origin = origin ? origin.get() : "null";
  });
}


// The report script and its handler, once for each content manager.
Reports* reports_of(WebKitUserContentManager* content) {
  if (auto* reports = static_cast<Reports*>(g_object_get_data(G_OBJECT(content), "korrid-reports")))
    return reports;
  auto* reports = new Reports;
  g_object_set_data_full(G_OBJECT(content), "korrid-reports", reports, &glib::destroy_notify<Reports>);
  g_signal_connect(content, "script-message-received::korridActivation", G_CALLBACK(&on_report),
                   reports);
  if (!webkit_user_content_manager_register_script_message_handler_in_world(content, kHandler, kWorld))
    return reports;
  UserScriptPtr script(webkit_user_script_new_for_world(
      kReportScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      kWorld, nullptr, nullptr));
  webkit_user_content_manager_add_script(content, script.get());
  return reports;
}

}  // namespace

void install_user_activation(WindowEntry& entry, WebKitUserContentManager* content) {
  // Measured on WebKitGTK 2.50: WebKit's own blocker refuses window.open()
  // once the click's handler has awaited anything (a fetch), before asking
  // us at all, where browsers allow it. So WebKit asks about every request,
  // and the new-window hook decides, with these facts, what a press allows.
  webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(entry.view),
                                                                TRUE);
  Reports* reports = reports_of(content);
  auto presses = std::make_shared<Presses>();
  g_object_set_data_full(G_OBJECT(entry.view), "korrid-presses", new PressesPtr(presses),
                         &glib::destroy_notify<PressesPtr>);
  for (const char* signal : {"button-press-event", "key-press-event"})
    g_signal_connect_data(entry.view, signal, G_CALLBACK(&on_press),
                          new PressRef{.presses = presses, .reports = reports}, &glib::closure_notify<PressRef>,
                          GConnectFlags(0));
}

std::optional<UserActivation> user_activation(WebKitWebView* view, WebKitNavigationAction* action) {
  Presses* presses = presses_of(view);
  if (!presses || presses->count == 0) return std::nullopt;
  UserActivation activation{.id = presses->count,
                            .origin = std::nullopt,
                            .engine_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE,
                            .since = std::chrono::steady_clock::now() - presses->at};
  if (presses->reported_for == presses->count) activation.origin = presses->origin;
  return activation;
}

}  // namespace korrid::shell::gtk

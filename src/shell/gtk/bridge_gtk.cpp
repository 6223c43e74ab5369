// The page-to-native bridge of a window, and the page scripts of the
// services.
//
// Measured on WebKitGTK 2.50: a script message handler in the page's own
// world is reachable from cross-origin frames too, and its signal does not
// say which frame called. So the handler lives in a script world of ours,
// where only our relay runs, and the relay is placed in the top-level
// document alone. The page asks through DOM events on its own window, which
// frames of another origin cannot raise; the relay forwards the call text
// and hands the answer back the same way.
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/trampoline.h"
#include "bridge.h"
#include "gtk/runtime.h"

namespace korrid::shell::gtk {

namespace {

constexpr const char* kHandler = "korrid";
constexpr const char* kWorld = "korrid-bridge";

// In our world, top frame only. The call text is the page's, unread here
// except for the number that routes the answer back.
constexpr std::string_view kRelayScript = R"js((() => {
  const handler = window.webkit.messageHandlers.korrid;
  const post = handler.postMessage.bind(handler);
  const limit = 1 << 20;
  const answer = (id, ok, value) => window.dispatchEvent(new CustomEvent("korrid:reply", {
    detail: JSON.stringify({id, ok, value: value === undefined ? null : value})}));
  const send = (id, call) => post({call}).then(
    (value) => answer(id, true, value),
    (error) => answer(id, false, String(error && error.message !== undefined ? error.message : error)));
  window.addEventListener("korrid:invoke", (event) => {
    const call = event.detail;
    if (typeof call !== "string" || call.length > limit) return;
    let id;
    try { id = JSON.parse(call).id; } catch (e) { return; }
    if (!Number.isSafeInteger(id)) return;
    send(id, call);
  });
})();
)js";

// In the page's world, top frame only: what the page's own script calls,
// through DOM events on its window to the relay.
constexpr std::string_view kPageTransport = R"js({
    encode: (id, cmd, args) => JSON.stringify({id, cmd, args}),
    post: (id, detail) => window.dispatchEvent(new CustomEvent("korrid:invoke", {detail})),
    listen: (settle) => window.addEventListener("korrid:reply", (event) => {
      let reply;
      try { reply = JSON.parse(event.detail); } catch (e) { return; }
      settle(reply);
    }),
  })js";

std::optional<std::string> string_member(JSCValue* object, const char* name) {
  GObjectPtr<JSCValue> member(jsc_value_object_get_property(object, name));
  if (!member || !jsc_value_is_string(member.get())) return std::nullopt;
  GCharPtr text(jsc_value_to_string(member.get()));
  if (!text) return std::nullopt;
  return std::string(text.get());
}

// The answer to one call: a JSON value, or the text the call fails with.
CallAnswer answer_message(const Runtime& runtime, JSCValue* message) {
  if (!jsc_value_is_object(message)) return {std::nullopt, "invalid bridge call: not an object"};
  auto text = string_member(message, "call");
  if (!text) return {std::nullopt, "invalid bridge call: no call text"};
  return answer_call(runtime.manifest.permission_catalogue, runtime.page_extensions, *text);
}

extern "C" gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                                      WebKitScriptMessageReply* reply, gpointer data) {
  return trampoline("a bridge call", TRUE, [&]() -> gboolean {
    auto* ref = static_cast<RuntimeRef*>(data);
    auto runtime = ref->runtime.lock();
    CallAnswer answer{std::nullopt, "the application is closing"};
    // A call that fails to be answered is refused with the text above.
    if (runtime && !runtime->exiting)
      answer = trampoline("a bridge call", answer, [&] { return answer_message(*runtime, message); });
    if (answer.json) {
      GObjectPtr<JSCValue> value(
          jsc_value_new_from_json(jsc_value_get_context(message), answer.json->c_str()));
      if (value) {
        webkit_script_message_reply_return_value(reply, value.get());
        return TRUE;
      }
      answer.error = "the answer could not be formed";
    }
    webkit_script_message_reply_return_error_message(reply, answer.error.c_str());
    return TRUE;
  });
}

void add_top_frame_script(WebKitUserContentManager* content, std::string_view source,
                          const char* world) {
  std::string text(source);
  UserScriptPtr script(
      world ? webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr)
            : webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content, script.get());
}

}  // namespace

void install_page_bridge(Runtime& runtime, WindowEntry& entry, WebKitUserContentManager* content) {
  // Once for each content manager, whichever of its windows comes first.
  if (g_object_get_data(G_OBJECT(content), "korrid-bridge")) return;
  g_object_set_data(G_OBJECT(content), "korrid-bridge", GINT_TO_POINTER(1));
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandler,
                                                                              kWorld)) {
    std::cerr << "korrid-cloud: no page bridge in window " << entry.label << "\n";
    return;
  }
  g_signal_connect_data(content, "script-message-with-reply-received::korrid",
                        G_CALLBACK(&on_script_message), new RuntimeRef{runtime.self, {}},
                        &glib::closure_notify<RuntimeRef>, GConnectFlags(0));
  add_top_frame_script(content, kRelayScript, kWorld);
  add_top_frame_script(content, page_bridge_script({}, kPageTransport), nullptr);
  for (const auto& extension : runtime.page_extensions)
    if (!extension.script.empty()) add_top_frame_script(content, extension.script, nullptr);
}

}  // namespace korrid::shell::gtk

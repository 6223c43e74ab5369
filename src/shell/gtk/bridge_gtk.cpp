// The page-to-native bridge of a window, and the page scripts of the
// services.
//
// Measured on WebKitGTK 2.50: a script message handler in the page's own
// world is reachable from cross-origin frames too, and its signal does not
// say which frame called. So the handler lives in a script world of ours,
// where only our relay runs, and the relay is placed in the top-level
// document alone. The page asks through DOM events on its own window, which
// frames of another origin cannot raise; the relay forwards the call text
// with the origin of the document it runs in, and hands the answer back the
// same way.
//
// A page and the windows it opens share one content manager, and so one
// handler, whose messages do not say which window sent them. So the relay
// of each document makes up a word of its own, unknown to any page, and
// sends it before its first call; the shell hands every window of that
// manager its page id together with that word, in our world of its top
// document, and only the document that made the word up takes it. Calls
// then carry the window's page id.
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/bridge.h"
#include "base/trampoline.h"
#include "shell/gtk/runtime.h"
#include "shell/permissions.h"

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
  const word = Array.from(crypto.getRandomValues(new Uint32Array(4)),
                          (n) => n.toString(16).padStart(8, "0")).join("");
  let view = null;
  let asked = false;
  const waiting = [];
  const send = (id, call) => post({view, origin: String(location.origin), call}).then(
    (value) => answer(id, true, value),
    (error) => answer(id, false, String(error && error.message !== undefined ? error.message : error)));
  Object.defineProperty(globalThis, "korridView", {value: (said, id) => {
    if (said !== word || view !== null || !Number.isSafeInteger(id)) return;
    view = id;
    for (const [i, call] of waiting.splice(0)) send(i, call);
  }});
  window.addEventListener("korrid:invoke", (event) => {
    const call = event.detail;
    if (typeof call !== "string" || call.length > limit) return;
    let id;
    try { id = JSON.parse(call).id; } catch (e) { return; }
    if (!Number.isSafeInteger(id)) return;
    if (view !== null) { send(id, call); return; }
    waiting.push([id, call]);
    if (!asked) { asked = true; post({word}); }
  });
})();
)js";

// In the page's world, top frame only: what the page's own script calls.
constexpr std::string_view kPageBridgeScript = R"js((() => {
  if (window.__KORRID__) return;
  const pending = new Map();
  let next = 1;
  window.addEventListener("korrid:reply", (event) => {
    let reply;
    try { reply = JSON.parse(event.detail); } catch (e) { return; }
    const call = reply && pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    if (reply.ok) call.resolve(reply.value); else call.reject(reply.value);
  });
  const invoke = (cmd, args = {}) => new Promise((resolve, reject) => {
    const id = next++;
    let detail;
    try { detail = JSON.stringify({id, cmd, args}); } catch (e) { reject(String(e)); return; }
    if (detail === undefined || detail.length > (1 << 20)) {
      reject("invalid bridge call: too large");
      return;
    }
    pending.set(id, {resolve, reject});
    window.dispatchEvent(new CustomEvent("korrid:invoke", {detail}));
  });
  Object.defineProperty(window, "__KORRID__", {value: Object.freeze({invoke}), enumerable: false});
})();
)js";

struct BridgeRef {
  std::weak_ptr<Runtime> runtime;
};

std::optional<std::string> string_member(JSCValue* object, const char* name) {
  GObjectPtr<JSCValue> member(jsc_value_object_get_property(object, name));
  if (!member || !jsc_value_is_string(member.get())) return std::nullopt;
  GCharPtr text(jsc_value_to_string(member.get()));
  if (!text) return std::nullopt;
  return std::string(text.get());
}

std::vector<std::string> service_commands(const Runtime& runtime) {
  std::vector<std::string> commands;
  for (const auto& service : runtime.services)
    for (auto& command : service->commands()) commands.push_back(std::move(command));
  return commands;
}

// The answer to one call: a JSON value, or the text the call fails with.
struct Answer {
  std::optional<std::string> json;
  std::string error;
};

Answer answer_call(Runtime& runtime, const std::string& label, JSCValue* message) {
  if (!jsc_value_is_object(message)) return {std::nullopt, "invalid bridge call: not an object"};
  auto origin = string_member(message, "origin");
  auto text = string_member(message, "call");
  if (!origin || !text) return {std::nullopt, "invalid bridge call: no call text"};
  auto call = decode_call(*text);
  if (!call) return {std::nullopt, call.error().text};
  // The webview of a window carries the window's label.
  Caller caller{.window = label, .webview = label, .origin = *origin};
  auto known = service_commands(runtime);
  auto decision = decide_call(runtime.manifest.permissions, runtime.manifest.permission_catalogue,
                              known, call->command, caller);
  switch (decision.kind) {
    case CallDecision::Kind::CarryOut:
      // No channel ever has data queued: the application opens none.
      if (call->command == kChannelFetchCommand) return {"null", {}};
      return {std::nullopt, "Command " + call->command + " has no native implementation"};
    case CallDecision::Kind::NotAllowed:
    case CallDecision::Kind::NotFound:
      break;
  }
  return {std::nullopt, decision.error};
}

extern "C" void on_told(GObject* source, GAsyncResult* result, gpointer) {
  trampoline("a page told its window", [&] {
    OwnedError error;
    // A document that has gone, or is not ours, is simply not told.
    GObjectPtr<JSCValue> value(
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
  });
}

// The document that made up `word` learns which window it is in.
void tell_windows(Runtime& runtime, WebKitUserContentManager* content, const std::string& word) {
  if (word.empty() || word.size() > 64 ||
      word.find_first_not_of("0123456789abcdef") != std::string::npos)
    return;
  for (auto& [label, entry] : runtime.windows) {
    if (webkit_web_view_get_user_content_manager(entry->view) != content) continue;
    std::string script = "globalThis.korridView && globalThis.korridView(\"" + word + "\", " +
                         std::to_string(webkit_web_view_get_page_id(entry->view)) + ");";
    webkit_web_view_evaluate_javascript(entry->view, script.c_str(), -1, kWorld, nullptr, nullptr,
                                        &on_told, nullptr);
  }
}

// The window a call names, among those of the manager it came through.
const WindowEntry* sender(Runtime& runtime, WebKitUserContentManager* content, JSCValue* message) {
  GObjectPtr<JSCValue> view(jsc_value_object_get_property(message, "view"));
  if (!view || !jsc_value_is_number(view.get())) return nullptr;
  const double id = jsc_value_to_double(view.get());
  for (const auto& [label, entry] : runtime.windows)
    if (webkit_web_view_get_user_content_manager(entry->view) == content &&
        static_cast<double>(webkit_web_view_get_page_id(entry->view)) == id)
      return entry.get();
  return nullptr;
}

extern "C" gboolean on_script_message(WebKitUserContentManager* content, JSCValue* message,
                                      WebKitScriptMessageReply* reply, gpointer data) {
  return trampoline("a bridge call", TRUE, [&]() -> gboolean {
    auto* ref = static_cast<BridgeRef*>(data);
    auto runtime = ref->runtime.lock();
    Answer answer{std::nullopt, "the application is closing"};
    if (runtime && !runtime->exiting && jsc_value_is_object(message)) {
      if (auto word = string_member(message, "word")) {
        // The call is answered whatever telling met.
        trampoline("telling a page its window", [&] { tell_windows(*runtime, content, *word); });
        GObjectPtr<JSCValue> none(jsc_value_new_null(jsc_value_get_context(message)));
        webkit_script_message_reply_return_value(reply, none.get());
        return TRUE;
      }
      const WindowEntry* entry = sender(*runtime, content, message);
      if (!entry) {
        answer.error = "invalid bridge call: from no window";
      } else {
        // A call that fails to be answered is refused with the text above.
        answer = trampoline("a bridge call", answer, [&] { return answer_call(*runtime, entry->label, message); });
      }
    }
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
                        G_CALLBACK(&on_script_message), new BridgeRef{runtime.self},
                        &glib::closure_notify<BridgeRef>, GConnectFlags(0));
  add_top_frame_script(content, kRelayScript, kWorld);
  add_top_frame_script(content, kPageBridgeScript, nullptr);
  for (const auto& service : runtime.services)
    if (auto script = service->page_script(); !script.empty())
      add_top_frame_script(content, script, nullptr);
}

}  // namespace korrid::shell::gtk

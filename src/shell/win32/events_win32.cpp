// The engine's events of a window, carried to the window's hooks and the
// bridge. WebView2 reports navigations of the main frame only
// (NavigationStarting; frames have their own event, which the shell leaves
// alone) and delivers WebMessageReceived from the top-level document only,
// so neither needs telling frames apart.
#include "shell/win32/events_win32.h"

#include <cstdint>
#include <iostream>
#include <optional>

#include "shell/bridge.h"
#include "shell/permissions.h"
#include "shell/win32/download_win32.h"
#include "shell/win32/runtime_win32.h"
#include "url/url.h"

namespace korrid::shell::win32 {

namespace {

// In the top document only: frames of other origins get no bridge. A call
// travels as "<number>:<call>", the number routing the answer back.
constexpr std::string_view kPageBridgeScript = R"js((() => {
  if (window !== window.top || window.__KORRID__) return;
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  const post = webview.postMessage.bind(webview);
  const pending = new Map();
  let next = 1;
  webview.addEventListener("message", (event) => {
    const reply = event.data;
    if (!reply || typeof reply !== "object" || reply.korrid !== 1) return;
    const call = pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    if (reply.ok) call.resolve(reply.value); else call.reject(reply.value);
  });
  const invoke = (cmd, args = {}) => new Promise((resolve, reject) => {
    const id = next++;
    let text;
    try { text = JSON.stringify({cmd, args}); } catch (e) { reject(String(e)); return; }
    if (text === undefined || text.length > (1 << 20)) {
      reject("invalid bridge call: too large");
      return;
    }
    pending.set(id, {resolve, reject});
    post(id + ":" + text);
  });
  Object.defineProperty(window, "__KORRID__", {value: Object.freeze({invoke}), enumerable: false});
})();
)js";

// JavaScript's largest exact integer.
constexpr std::uint64_t kMaxCallNumber = (std::uint64_t{1} << 53) - 1;

WindowEntry* live_entry(Runtime& runtime, const std::string& label) {
  if (runtime.exiting) return nullptr;
  return find_window(runtime, label);
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::vector<std::string> service_commands(const Runtime& runtime) {
  std::vector<std::string> commands;
  for (const auto& service : runtime.services)
    for (auto& command : service->commands()) commands.push_back(std::move(command));
  return commands;
}

// The JSON answer to one call text from a document at `origin`.
std::string answer_call(const Runtime& runtime, const std::string& label, std::string_view origin,
                        std::string_view text, std::uint64_t id) {
  auto answer = [id](bool ok, const std::string& value_json) {
    return R"({"korrid":1,"id":)" + std::to_string(id) + R"(,"ok":)" + (ok ? "true" : "false") +
           R"(,"value":)" + value_json + "}";
  };
  auto call = decode_call(text);
  if (!call) return answer(false, json_string(call.error().text));
  Caller caller{.window = label, .webview = label, .origin = origin};
  auto known = service_commands(runtime);
  auto decision = decide_call(runtime.manifest.permissions, runtime.manifest.permission_catalogue,
                              known, call->command, caller);
  switch (decision.kind) {
    case CallDecision::Kind::CarryOut:
      // No channel ever has data queued: the application opens none.
      if (call->command == kChannelFetchCommand) return answer(true, "null");
      return answer(false, json_string("Command " + call->command + " has no native implementation"));
    case CallDecision::Kind::NotAllowed:
    case CallDecision::Kind::NotFound:
      break;
  }
  return answer(false, json_string(decision.error));
}

}  // namespace

HRESULT on_navigation_starting(Runtime& runtime, const std::string& label,
                               ICoreWebView2NavigationStartingEventArgs* args) {
  auto* entry = live_entry(runtime, label);
  if (!entry || !args || !entry->settings.on_navigation) return S_OK;
  CoString uri;
  args->get_Uri(uri.put());
  auto target = url::parse(narrow(uri.get()));
  if (!target) {
    // What cannot be parsed cannot be judged, and is not loaded.
    args->put_Cancel(TRUE);
    return S_OK;
  }
  auto hook = entry->settings.on_navigation;
  std::optional<NavigationDecision> answer;
  guarded_call("navigation hook", [&] {
    answer = hook(*target);
    return S_OK;
  });
  if (answer && answer->proceed) return S_OK;
  args->put_Cancel(TRUE);
  if (answer && answer->on_refused) {
    // After the engine has its answer: the hand-off may take a while.
    post_task(runtime, [on_refused = std::move(answer->on_refused)] { on_refused(); });
  }
  return S_OK;
}

HRESULT on_new_window_requested(Runtime& runtime, const std::string& label,
                                ICoreWebView2NewWindowRequestedEventArgs* args) {
  if (!args) return S_OK;
  // Whatever the answer, the engine is given no window of its own: a window
  // the hook builds for the request loads the target itself.
  args->put_Handled(TRUE);
  auto* entry = live_entry(runtime, label);
  if (!entry || !entry->settings.on_new_window) return S_OK;
  CoString uri;
  args->get_Uri(uri.put());
  // window.open() without an address opens the blank page.
  auto target = url::parse(uri.empty() ? std::string("about:blank") : narrow(uri.get()));
  if (!target) return S_OK;
  auto hook = entry->settings.on_new_window;
  NewWindowRequest::Engine engine{args};
  NewWindowRequest request(*target, engine);
  guarded_call("new-window hook", [&] {
    hook(request);
    return S_OK;
  });
  return S_OK;
}

HRESULT on_web_message(Runtime& runtime, const std::string& label,
                       ICoreWebView2WebMessageReceivedEventArgs* args,
                       const std::function<void(const std::wstring& json)>& reply) {
  if (!args || runtime.exiting || !find_window(runtime, label)) return S_OK;
  CoString message;
  // Not a string (postMessage of an object): nothing to route an answer by.
  if (FAILED(args->TryGetWebMessageAsString(message.put()))) return S_OK;
  std::wstring_view text = message.get();
  auto colon = text.find(L':');
  if (colon == std::wstring_view::npos || colon == 0 || colon > 16) return S_OK;
  std::uint64_t id = 0;
  for (wchar_t c : text.substr(0, colon)) {
    if (c < L'0' || c > L'9') return S_OK;
    id = id * 10 + static_cast<std::uint64_t>(c - L'0');
  }
  if (id == 0 || id > kMaxCallNumber) return S_OK;
  std::wstring_view call = text.substr(colon + 1);

  CoString source;
  args->get_Source(source.put());
  auto source_url = url::parse(narrow(source.get()));
  std::string origin = source_url ? source_url->origin() : "null";
  std::string call_text;
  // Each UTF-16 unit is at most three bytes of UTF-8; a longer call is
  // refused without being converted.
  if (call.size() > kMaxCallBytes) call_text.assign(kMaxCallBytes + 1, ' ');
  else call_text = narrow(call);
  std::string json = answer_call(runtime, label, origin, call_text, id);
  reply(wide(json));
  return S_OK;
}

std::wstring page_bridge_script() { return wide(kPageBridgeScript); }

std::wstring top_document_only(std::string_view script) {
  return L"if (window === window.top) {\n" + wide(script) + L"\n}\n";
}

void install_page_hooks(Runtime& runtime, WindowEntry& entry) {
  ICoreWebView2* view = entry.view.get();
  std::weak_ptr<Runtime> weak = runtime.self;
  const std::string label = entry.label;
  EventRegistrationToken token{};

  view->add_NavigationStarting(
      make_callback<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                    ICoreWebView2NavigationStartingEventArgs*>(
          IID_ICoreWebView2NavigationStartingEventHandler, "navigation",
          [weak, label](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            auto rt = weak.lock();
            return rt ? on_navigation_starting(*rt, label, args) : S_OK;
          }).get(),
      &token);

  view->add_NewWindowRequested(
      make_callback<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                    ICoreWebView2NewWindowRequestedEventArgs*>(
          IID_ICoreWebView2NewWindowRequestedEventHandler, "new window",
          [weak, label](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            auto rt = weak.lock();
            if (rt) return on_new_window_requested(*rt, label, args);
            if (args) args->put_Handled(TRUE);
            return S_OK;
          }).get(),
      &token);

  view->add_WebMessageReceived(
      make_callback<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                    ICoreWebView2WebMessageReceivedEventArgs*>(
          IID_ICoreWebView2WebMessageReceivedEventHandler, "bridge call",
          [weak, label](ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) {
            auto rt = weak.lock();
            if (!rt || !sender) return S_OK;
            auto keep = ComPtr<ICoreWebView2>::share(sender);
            return on_web_message(*rt, label, args, [keep](const std::wstring& json) {
              keep->PostWebMessageAsJson(json.c_str());
            });
          }).get(),
      &token);

  // The page's own window.close(): a close request like the close button,
  // so the application decides as it does for that.
  view->add_WindowCloseRequested(
      make_callback<ICoreWebView2WindowCloseRequestedEventHandler, ICoreWebView2*, IUnknown*>(
          IID_ICoreWebView2WindowCloseRequestedEventHandler, "window.close",
          [weak, label](ICoreWebView2*, IUnknown*) {
            if (auto rt = weak.lock())
              if (auto* e = live_entry(*rt, label)) PostMessageW(e->hwnd, WM_CLOSE, 0, 0);
            return S_OK;
          }).get(),
      &token);

  // The page's Notification is the notification service's stand-in; what
  // asks the engine directly (a frame, a worker) is refused.
  view->add_PermissionRequested(
      make_callback<ICoreWebView2PermissionRequestedEventHandler, ICoreWebView2*,
                    ICoreWebView2PermissionRequestedEventArgs*>(
          IID_ICoreWebView2PermissionRequestedEventHandler, "permission request",
          [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
            COREWEBVIEW2_PERMISSION_KIND kind{};
            if (args && SUCCEEDED(args->get_PermissionKind(&kind)) &&
                kind == COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS)
              args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
            return S_OK;
          }).get(),
      &token);
  if (auto view24 = entry.view.query<ICoreWebView2_24>(IID_ICoreWebView2_24)) {
    view24->add_NotificationReceived(
        make_callback<ICoreWebView2NotificationReceivedEventHandler, ICoreWebView2*,
                      ICoreWebView2NotificationReceivedEventArgs*>(
            IID_ICoreWebView2NotificationReceivedEventHandler, "page notification",
            [](ICoreWebView2*, ICoreWebView2NotificationReceivedEventArgs* args) {
              if (args) args->put_Handled(TRUE);
              return S_OK;
            }).get(),
        &token);
  }

  install_download_handling(runtime, entry);

  // The window's first load waits for its scripts, so its first document
  // has them.
  std::vector<std::wstring> scripts{page_bridge_script()};
  for (const auto& service : runtime.services)
    if (auto script = service->page_script(); !script.empty()) scripts.push_back(top_document_only(script));
  auto remaining = std::make_shared<std::size_t>(scripts.size());
  const std::uint64_t serial = entry.serial;
  for (const auto& script : scripts) {
    view->AddScriptToExecuteOnDocumentCreated(
        script.c_str(),
        make_callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>(
            IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, "page script",
            [weak, label, serial, remaining](HRESULT result, LPCWSTR) {
              if (FAILED(result)) std::cerr << "korrid-cloud: a page script of window " << label << " was refused\n";
              if (--*remaining != 0) return S_OK;
              auto rt = weak.lock();
              if (!rt) return S_OK;
              auto* e = live_entry(*rt, label);
              if (!e || e->serial != serial || !e->view || !e->pending_url) return S_OK;
              auto url = std::move(*e->pending_url);
              e->pending_url.reset();
              e->view->Navigate(wide(url).c_str());
              return S_OK;
            }).get());
  }
}

}  // namespace korrid::shell::win32

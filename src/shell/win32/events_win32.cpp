// The engine's events of a window, carried to the window's hooks and the
// bridge. WebView2 reports navigations of the main frame only
// (NavigationStarting; frames have their own event, which the shell leaves
// alone) and delivers WebMessageReceived from the top-level document only,
// so neither needs telling frames apart.
#include "base/trampoline.h"
#include "win32/events_win32.h"

#include <chrono>
#include <cstdint>
#include <iostream>
#include <optional>

#include "url/url.h"
#include "bridge.h"
#include "win32/download_win32.h"
#include "win32/runtime_win32.h"

namespace korrid::shell::win32 {

namespace {

// In the top document only: frames of other origins get no bridge. A call
// travels as "<number>:<call>", the number routing the answer back.
constexpr std::string_view kPageBridgeSetup = R"js(  if (window !== window.top) return;
  // The shell's way to ask the page whether it may close (its
  // beforeunload), kept before the page's own scripts can replace close().
  Object.defineProperty(window, "__KORRID_CLOSE__", {value: window.close.bind(window), enumerable: false});
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  const post = webview.postMessage.bind(webview);
)js";
constexpr std::string_view kPageTransport = R"js({
    encode: (id, cmd, args) => JSON.stringify({cmd, args}),
    post: (id, text) => post(id + ":" + text),
    listen: (settle) => webview.addEventListener("message", (event) => {
      const reply = event.data;
      if (reply && typeof reply === "object" && reply.korrid === 1) settle(reply);
    }),
  })js";

// JavaScript's largest exact integer.
constexpr std::uint64_t kMaxCallNumber = (std::uint64_t{1} << 53) - 1;

WindowEntry* live_entry(Runtime& runtime, const std::string& label) {
  if (runtime.exiting) return nullptr;
  return find_window(runtime, label);
}

// What a JSON string cannot hold as it is and has a short escape for, and
// that escape's letter; other control characters are written as \u00XX.
constexpr std::string_view kShortEscaped = "\"\\\n\r\t";
constexpr std::string_view kShortEscapes = "\"\\nrt";

std::string json_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (auto at = kShortEscaped.find(c); at != std::string_view::npos) {
      out += '\\';
      out += kShortEscapes[at];
    } else if (byte < 0x20) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The JSON answer to one call text.
std::string answer_text(const Runtime& runtime, std::string_view text, std::uint64_t id) {
  auto answer = answer_call(runtime.manifest.permission_catalogue, runtime.page_extensions, text);
  const bool ok = answer.json.has_value();
  return R"({"korrid":1,"id":)" + std::to_string(id) + R"(,"ok":)" + (ok ? "true" : "false") +
         R"(,"value":)" + (ok ? *answer.json : json_string(answer.error)) + "}";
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
  trampoline("navigation hook", [&] {
    answer = hook(*target);
  });
  if (answer && answer->proceed) return S_OK;
  args->put_Cancel(TRUE);
  if (answer && answer->on_refused) {
    // After the engine has its answer: the hand-off may take a while.
    post_task(runtime, [on_refused = std::move(answer->on_refused)] { on_refused(); });
  }
  return S_OK;
}

HRESULT NewWindowHandoff::give(ICoreWebView2* view) {
  if (answered()) return E_UNEXPECTED;
  HRESULT result = args_->put_NewWindow(view);
  if (FAILED(result)) return result;
  std::exchange(deferral_, nullptr)->Complete();
  return S_OK;
}

void NewWindowHandoff::refuse() {
  if (answered()) return;
  args_->put_Handled(TRUE);
  std::exchange(deferral_, nullptr)->Complete();
}

namespace {

// The serialised origin of the frame the request came from: "null" for an
// opaque one, none when the engine does not say.
std::optional<std::string> source_frame_origin(ICoreWebView2NewWindowRequestedEventArgs* args) {
  ComPtr<ICoreWebView2NewWindowRequestedEventArgs3> args3;
  args->QueryInterface(IID_ICoreWebView2NewWindowRequestedEventArgs3, reinterpret_cast<void**>(args3.put()));
  if (!args3) return std::nullopt;
  ComPtr<ICoreWebView2FrameInfo> frame;
  if (FAILED(args3->get_OriginalSourceFrameInfo(frame.put())) || !frame) return std::nullopt;
  CoString source;
  if (FAILED(frame->get_Source(source.put()))) return std::nullopt;
  auto parsed = url::parse(narrow(source.get()));
  return parsed ? parsed->origin() : std::string("null");
}

// WebView2 says whether a request comes within a user activation, and a
// request that does uses it up (window.open() consumes the page's
// transient activation, which lapses by itself after a few seconds), so
// each request the engine calls user-initiated is an activation of its own.
std::optional<UserActivation> user_activation(Runtime& runtime,
                                              ICoreWebView2NewWindowRequestedEventArgs* args) {
  BOOL initiated = FALSE;
  if (FAILED(args->get_IsUserInitiated(&initiated)) || !initiated) return std::nullopt;
  return UserActivation{.id = ++runtime.activations,
                        .origin = source_frame_origin(args),
                        .engine_gesture = true,
                        .since = std::chrono::steady_clock::duration::zero()};
}

void destroy_built_window(Runtime& runtime, const std::pair<std::string, std::uint64_t>& built) {
  auto* entry = find_window(runtime, built.first);
  if (entry && entry->serial == built.second) DestroyWindow(entry->hwnd);
}

}  // namespace

HRESULT on_new_window_requested(Runtime& runtime, const std::string& label,
                                ICoreWebView2NewWindowRequestedEventArgs* args) {
  if (!args) return S_OK;
  auto* entry = live_entry(runtime, label);
  CoString uri;
  args->get_Uri(uri.put());
  // window.open() without an address opens the blank page.
  auto target = url::parse(uri.empty() ? std::string("about:blank") : narrow(uri.get()));
  if (!entry || !entry->settings.on_new_window || !target) {
    args->put_Handled(TRUE);
    return S_OK;
  }
  ComPtr<ICoreWebView2Deferral> deferral;
  args->GetDeferral(deferral.put());
  auto args_owned = ComPtr<ICoreWebView2NewWindowRequestedEventArgs>::share(args);
  std::shared_ptr<NewWindowHandoff> handoff;
  if (deferral) handoff = std::make_shared<NewWindowHandoff>(args_owned, deferral);

  auto hook = entry->settings.on_new_window;
  NewWindowEngine engine{.args = args, .handoff = handoff, .built = std::nullopt};
  NewWindowRequest request = Access::new_window_request(*target, engine, user_activation(runtime, args));
  std::optional<NewWindowResponse> response;
  trampoline("new-window hook", [&] {
    response = hook(request);
  });
  bool given = false;
  if (engine.built) {
    given = response && Access::window(*response) && Access::window(*response)->label() == engine.built->first;
    // A window built for the request that the answer does not name goes.
    if (!given) destroy_built_window(runtime, *engine.built);
  }
  // Without a deferral the engine takes its answer now: no window of its
  // own, and a window built for the request loads the target itself.
  if (!handoff) args->put_Handled(TRUE);
  // Otherwise the window holds the request until its web view exists.
  else if (!given) handoff->refuse();
  return S_OK;
}

namespace {

// The address the window stands for, as the process hook is told.
std::optional<url::Url> standing_address(const WindowEntry& entry) {
  for (const auto* text : {&entry.stands_for, &entry.shown}) {
    if (!*text) continue;
    if (auto parsed = url::parse(**text)) return *parsed;
  }
  return entry.settings.url;
}

}  // namespace

HRESULT on_process_failed(Runtime& runtime, const std::string& label,
                          ICoreWebView2ProcessFailedEventArgs* args) {
  const auto at = std::chrono::steady_clock::now();
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  if (!args || FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
  auto* entry = live_entry(runtime, label);
  if (!entry || !entry->settings.on_web_process_ended) return S_OK;
  WebProcessEnded event{.cause = WebProcessEnded::Cause::Crashed, .at = at, .address = standing_address(*entry)};
  // The web view goes with its browser process; a hung page is left behind
  // with its process, which may never answer a navigation.
  bool new_view = false, new_environment = false;
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      new_view = new_environment = true;
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED: {
      ComPtr<ICoreWebView2ProcessFailedEventArgs2> args2;
      args->QueryInterface(IID_ICoreWebView2ProcessFailedEventArgs2, reinterpret_cast<void**>(args2.put()));
      COREWEBVIEW2_PROCESS_FAILED_REASON reason{};
      if (args2 && SUCCEEDED(args2->get_Reason(&reason)) && reason == COREWEBVIEW2_PROCESS_FAILED_REASON_OUT_OF_MEMORY)
        event.cause = WebProcessEnded::Cause::ExceededMemoryLimit;
      break;
    }
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      event.cause = WebProcessEnded::Cause::Unresponsive;
      new_view = true;
      break;
    default:
      // Frames, the GPU and helper processes: the engine starts them again.
      return S_OK;
  }
  auto hook = entry->settings.on_web_process_ended;
  std::optional<AfterWebProcessEnded> answer;
  trampoline("web process hook", [&] {
    answer = hook(event);
  });
  if (!answer || answer->action == AfterWebProcessEnded::Action::Wait || !event.address) return S_OK;
  // Not from inside the engine's own event.
  post_task(runtime, [weak = runtime.self, label, serial = entry->serial, new_view, new_environment,
                      address = event.address->href(), answer = std::move(*answer)] {
    auto rt = weak.lock();
    auto* e = rt ? live_entry(*rt, label) : nullptr;
    if (!e || e->serial != serial) return;
    bool page = answer.action == AfterWebProcessEnded::Action::ShowPage;
    if (page) {
      e->stands_for = address;
      e->local_page_loading = true;
    } else {
      e->stands_for.reset();
    }
    if (new_view || !e->view) {
      e->pending_url.reset();
      e->pending_page.reset();
      if (page) e->pending_page = answer.page;
      else e->pending_url = address;
      replace_web_view(*rt, *e, new_environment);
      return;
    }
    if (page) e->view->NavigateToString(wide(answer.page).c_str());
    else e->view->Navigate(wide(address).c_str());
  });
  return S_OK;
}

void on_page_shown(Runtime& runtime, const std::string& label, std::wstring_view source,
                   bool error_page) {
  auto* entry = live_entry(runtime, label);
  if (!entry || error_page) return;
  // The blank page a window starts on is no page of its own.
  if (source != L"about:blank") entry->awaiting_page = false;
  // The local page shows nothing the window stands for.
  if (std::exchange(entry->local_page_loading, false)) return;
  if (entry->stands_for && source == L"about:blank") return;
  entry->stands_for.reset();
  entry->shown = narrow(source);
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

  std::string call_text;
  // Each UTF-16 unit is at most three bytes of UTF-8; a longer call is
  // refused without being converted.
  if (call.size() > kMaxCallBytes) call_text.assign(kMaxCallBytes + 1, ' ');
  else call_text = narrow(call);
  std::string json = answer_text(runtime, call_text, id);
  reply(wide(json));
  return S_OK;
}

std::wstring page_bridge_script() {
  return wide(shell::page_bridge_script(kPageBridgeSetup, kPageTransport));
}

std::wstring top_document_only(std::string_view script) {
  return L"if (window === window.top) {\n" + wide(script) + L"\n}\n";
}

namespace {

// What the window's new web view shows first: the page's request it was
// built for, or what it was asked to load meanwhile.
void load_first_page(WindowEntry& entry) {
  if (auto handoff = std::move(entry.opening)) {
    if (SUCCEEDED(handoff->give(entry.view.get()))) {
      // Chromium lets no page point a top-level window at data:, not even
      // one it opened itself; the window loads an allowed data: target
      // itself, as a load of its own.
      if (entry.settings.url.scheme() == "data") entry.view->Navigate(wide(entry.settings.url.href()).c_str());
      return;
    }
    // The engine would not take the window: it loads the target itself,
    // and the page's window.open() gives null.
    handoff->refuse();
    entry.opened_by_page = false;
    entry.pending_url = entry.settings.url.href();
  }
  if (auto page = std::exchange(entry.pending_page, std::nullopt)) {
    entry.pending_url.reset();
    entry.view->NavigateToString(wide(*page).c_str());
  } else if (auto address = std::exchange(entry.pending_url, std::nullopt)) {
    entry.view->Navigate(wide(*address).c_str());
  }
}

}  // namespace

void install_page_hooks(Runtime& runtime, WindowEntry& entry) {
  ICoreWebView2* view = entry.view.get();
  std::weak_ptr<Runtime> weak = runtime.self;
  const std::string label = entry.label;

  subscribe(view, &ICoreWebView2::add_NavigationStarting,
            IID_ICoreWebView2NavigationStartingEventHandler, "navigation",
            for_window(weak, label, &on_navigation_starting));

  subscribe(view, &ICoreWebView2::add_NewWindowRequested,
            IID_ICoreWebView2NewWindowRequestedEventHandler, "new window",
            for_window(weak, label, &on_new_window_requested,
                       [](ICoreWebView2NewWindowRequestedEventArgs* args) { args->put_Handled(TRUE); }));

  subscribe(view, &ICoreWebView2::add_WebMessageReceived,
            IID_ICoreWebView2WebMessageReceivedEventHandler, "bridge call",
    [weak, label](ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) {
      auto rt = weak.lock();
      if (!rt || !sender) return S_OK;
      auto keep = ComPtr<ICoreWebView2>::share(sender);
      return on_web_message(*rt, label, args, [keep](const std::wstring& json) {
        keep->PostWebMessageAsJson(json.c_str());
      });
    });

  // The page's own window.close(), which the engine lets through once the
  // page's beforeunload agreed: a close request like the close button, so
  // the application decides as it does for that.
  subscribe(view, &ICoreWebView2::add_WindowCloseRequested,
            IID_ICoreWebView2WindowCloseRequestedEventHandler, "window.close",
    [weak, label](ICoreWebView2*, IUnknown*) {
      if (auto rt = weak.lock())
        post_task(*rt, [weak, label] {
          if (auto live = weak.lock()) request_close(*live, label, CloseSource::Page);
        });
      return S_OK;
    });

  subscribe(view, &ICoreWebView2::add_ProcessFailed,
            IID_ICoreWebView2ProcessFailedEventHandler, "process failure",
            for_window(weak, label, &on_process_failed));

  subscribe(view, &ICoreWebView2::add_ContentLoading,
            IID_ICoreWebView2ContentLoadingEventHandler, "content loading",
    [weak, label](ICoreWebView2* sender, ICoreWebView2ContentLoadingEventArgs* args) {
      auto rt = weak.lock();
      if (!rt || !sender) return S_OK;
      BOOL error = FALSE;
      if (args) args->get_IsErrorPage(&error);
      CoString source;
      sender->get_Source(source.put());
      on_page_shown(*rt, label, source.get(), error != FALSE);
      return S_OK;
    });

  subscribe(view, &ICoreWebView2::add_SourceChanged,
            IID_ICoreWebView2SourceChangedEventHandler, "address change",
    [weak, label](ICoreWebView2* sender, ICoreWebView2SourceChangedEventArgs* args) {
      auto rt = weak.lock();
      BOOL new_document = FALSE;
      // A new document is told by ContentLoading, which knows error pages.
      if (!rt || !sender || (args && SUCCEEDED(args->get_IsNewDocument(&new_document)) && new_document))
        return S_OK;
      CoString source;
      sender->get_Source(source.put());
      on_page_shown(*rt, label, source.get(), false);
      return S_OK;
    });

  // The page's Notification is the notification service's stand-in; what
  // asks the engine directly (a frame, a worker) is refused.
  subscribe(view, &ICoreWebView2::add_PermissionRequested,
            IID_ICoreWebView2PermissionRequestedEventHandler, "permission request",
    [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
      COREWEBVIEW2_PERMISSION_KIND kind{};
      if (args && SUCCEEDED(args->get_PermissionKind(&kind)) &&
          kind == COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS)
        args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
      return S_OK;
    });
  if (auto view24 = entry.view.query<ICoreWebView2_24>(IID_ICoreWebView2_24)) {
    subscribe(view24.get(), &ICoreWebView2_24::add_NotificationReceived,
              IID_ICoreWebView2NotificationReceivedEventHandler, "page notification",
      [](ICoreWebView2*, ICoreWebView2NotificationReceivedEventArgs* args) {
        if (args) args->put_Handled(TRUE);
        return S_OK;
      });
  }

  install_download_handling(runtime, entry);

  // The window's first load waits for its scripts, so its first document
  // has them; so does the engine's own load of a page's request, which
  // must not be handed the web view before (the scripts would miss it).
  std::vector<std::wstring> scripts{page_bridge_script()};
  for (const auto& extension : runtime.page_extensions)
    if (!extension.script.empty()) scripts.push_back(top_document_only(extension.script));
  auto remaining = std::make_shared<std::size_t>(scripts.size());
  const std::uint64_t serial = entry.serial;
  auto script_added = [weak, label, serial, remaining](HRESULT result) {
    if (FAILED(result)) std::cerr << "korrid-cloud: a page script of window " << label << " was refused\n";
    if (--*remaining != 0) return;
    auto rt = weak.lock();
    if (!rt) return;
    auto* e = live_entry(*rt, label);
    if (e && e->serial == serial && e->view) load_first_page(*e);
  };
  for (const auto& script : scripts) {
    HRESULT started = view->AddScriptToExecuteOnDocumentCreated(
        script.c_str(),
        make_callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>(
            IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, "page script",
            [script_added](HRESULT result, LPCWSTR) {
              script_added(result);
              return S_OK;
            }).get());
    // Refused at once: its completion never comes.
    if (FAILED(started)) script_added(started);
  }
}

}  // namespace korrid::shell::win32

// What the shell does with the engine's events of one window: each takes
// the event's arguments as WebView2 hands them over and answers through
// them, so the mapping to the window's hooks is tested with small stand-ins
// for the arguments where no engine can run.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "shell/window.h"
#include "win32/com_win32.h"

namespace korrid::shell {

struct Runtime;

namespace win32 {

// The arguments a WebView2 handler interface's Invoke takes.
template <class Member>
struct HandlerOf;
template <class Handler, class... Args>
struct HandlerOf<HRESULT (STDMETHODCALLTYPE Handler::*)(Args...)> {
  using Function = typename Callback<Handler, Args...>::Function;
  static ComPtr<Handler> make(const IID& iid, const char* what, Function f) {
    return make_callback<Handler, Args...>(iid, what, std::move(f));
  }
};

// Subscribes `f` to the event that `add` (an add_ method of the engine's
// object, through its own interface or a base) registers; the token is what
// the matching remove_ takes. `what` names the event where a handler's
// exception is dropped.
template <class Object, class Source, class Handler, class F>
EventRegistrationToken subscribe(Object* object,
                                 HRESULT (STDMETHODCALLTYPE Source::*add)(Handler*, EventRegistrationToken*),
                                 const IID& iid, const char* what, F&& f) {
  EventRegistrationToken token{};
  auto handler = HandlerOf<decltype(&Handler::Invoke)>::make(iid, what, std::forward<F>(f));
  (object->*add)(handler.get(), &token);
  return token;
}

// A new-window request that the engine holds open (its deferral) until the
// window built for it has a web view to hand over. It is answered exactly
// once: with that web view, or as handled with no window, which is also
// what its end does when nobody answered (the window went before its web
// view came, the build failed, the process is ending).
class NewWindowHandoff {
 public:
  NewWindowHandoff(ComPtr<ICoreWebView2NewWindowRequestedEventArgs> args,
                   ComPtr<ICoreWebView2Deferral> deferral)
      : args_(std::move(args)), deferral_(std::move(deferral)) {}
  NewWindowHandoff(const NewWindowHandoff&) = delete;
  NewWindowHandoff& operator=(const NewWindowHandoff&) = delete;
  ~NewWindowHandoff() { refuse(); }

  // The page's window.open() returns `view`'s window, and the engine loads
  // the target into it. A failure leaves the request unanswered for refuse().
  HRESULT give(ICoreWebView2* view);
  // No window: the engine opens none of its own either.
  void refuse();
  bool answered() const { return !deferral_; }

 private:
  ComPtr<ICoreWebView2NewWindowRequestedEventArgs> args_;
  ComPtr<ICoreWebView2Deferral> deferral_;
};

}  // namespace win32

// The engine's side of a new-window request, while its event runs.
struct NewWindowRequest::Engine {
  ICoreWebView2NewWindowRequestedEventArgs* args = nullptr;
  // None when the engine gave no deferral: a window built then loads the
  // target itself, without the page's opener.
  std::shared_ptr<win32::NewWindowHandoff> handoff;
  // The window built for the request, if one was.
  std::optional<std::pair<std::string, std::uint64_t>> built;
};

namespace win32 {

// Main-frame navigations, server redirects included (the engine reports
// frames through another event): a refusal is cancelled before any request
// and its `on_refused` runs on a later turn of the loop.
HRESULT on_navigation_starting(Runtime& runtime, const std::string& label,
                               ICoreWebView2NavigationStartingEventArgs* args);

// window.open, target=_blank, ctrl+click: the hook is asked with the
// engine's facts about the request (its user gesture, the frame it came
// from). A window the hook builds for it gets the request, which the
// engine holds open until that window's web view exists and then loads
// the target into (see NewWindowHandoff); any other answer is "handled,
// no window", so the engine never opens a window of its own.
HRESULT on_new_window_requested(Runtime& runtime, const std::string& label,
                                ICoreWebView2NewWindowRequestedEventArgs* args);

// A process behind the window's page failed. The render process ending or
// hanging and the browser process ending are told to the window's hook
// (the others recover by themselves); what the hook answers is carried out
// on a later turn of the loop: the page loaded again, in a new web view
// where the old one cannot serve any more, or the hook's own page shown.
HRESULT on_process_failed(Runtime& runtime, const std::string& label,
                          ICoreWebView2ProcessFailedEventArgs* args);

// The window committed a document (`error_page`: the engine's own error
// page) or its address changed within one: what it shows, as the process
// hook is told later.
void on_page_shown(Runtime& runtime, const std::string& label, std::wstring_view source,
                   bool error_page);

// A call over the bridge from the window's top document: answered through
// `reply` with a JSON text, or dropped when it carries no call number.
HRESULT on_web_message(Runtime& runtime, const std::string& label,
                       ICoreWebView2WebMessageReceivedEventArgs* args,
                       const std::function<void(const std::wstring& json)>& reply);

// The page's script that the bridge and the services' scripts stand on.
std::wstring page_bridge_script();
// A service's page script, run in the top document alone.
std::wstring top_document_only(std::string_view script);

// A web view's handler that carries its event to `on_event` for the window
// while the runtime lives. After, the engine gets the answer `orphaned`
// gives it, or none.
template <class Args>
auto for_window(const std::weak_ptr<Runtime>& runtime, const std::string& label,
                HRESULT (*on_event)(Runtime&, const std::string&, Args*),
                std::type_identity_t<void (*)(Args*)> orphaned = nullptr) {
  return [runtime, label, on_event, orphaned](ICoreWebView2*, Args* args) {
    if (auto rt = runtime.lock()) return on_event(*rt, label, args);
    if (orphaned && args) orphaned(args);
    return S_OK;
  };
}

}  // namespace win32
}  // namespace korrid::shell

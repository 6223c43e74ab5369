// Stand-ins for the engine's objects after a controller exists, which no
// WebView2 Runtime can make here: each implements what the shell calls and
// records it, and lets the test play the engine's part (completions, events)
// when it chooses. Every other method answers E_NOTIMPL.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "win32/com_win32.h"

namespace korrid::test {

using shell::win32::ComPtr;

// Copies a string into memory from CoTaskMemAlloc, the allocator COM callers free out-parameter
// strings with. The copy includes the terminating null, so L"ab" takes 3 wide characters (6
// bytes).
inline LPWSTR co_text(const std::wstring& text) {
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  std::wmemcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// IUnknown for an object that answers for `I` and the interfaces it derives
// from, named by their IIDs.
template <class I>
class StandIn : public I {
 public:
  // The listed IIDs are the interfaces this object claims besides IUnknown. IUnknown is always
  // answered, so an empty list still makes a valid COM object.
  StandIn(std::initializer_list<const IID*> iids) : iids_(iids) {}
  virtual ~StandIn() = default;
  // A pointer to `I` serves for every listed IID. This holds because each listed interface is `I`
  // or one of its single-inheritance bases, whose vtable is a prefix of `I`'s.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    bool known = IsEqualIID(riid, IID_IUnknown);
    for (const IID* iid : iids_) known = known || IsEqualIID(riid, *iid);
    // An unknown IID clears the out-pointer and adds no reference, as COM requires of a refused
    // query.
    if (!known) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<I*>(this);
    this->AddRef();
    return S_OK;
  }
  // The counter starts at 1, so an object fresh from `new` already carries the one reference its
  // creator owns. Handing it out must not add another.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }

 private:
  // Points at IID constants with static storage, so keeping only the pointers is enough.
  std::vector<const IID*> iids_;
  ULONG count_ = 1;
};

// A deferral whose Complete only counts. Tests read the count to see whether the shell finished
// the deferred request, and how many times.
class StandInDeferral final : public StandIn<ICoreWebView2Deferral> {
 public:
  StandInDeferral() : StandIn({&IID_ICoreWebView2Deferral}) {}
  HRESULT STDMETHODCALLTYPE Complete() override {
    ++completed;
    return S_OK;
  }
  // Counts every Complete call, so a deferral completed twice shows as 2.
  int completed = 0;
};

// Frame information that reports only its source URI, as the shell reads it to learn which page
// opened a window.
class StandInFrameInfo final : public StandIn<ICoreWebView2FrameInfo> {
 public:
  explicit StandInFrameInfo(std::wstring source) : StandIn({&IID_ICoreWebView2FrameInfo}), source_(std::move(source)) {}
  // Returns a fresh CoTaskMem copy on each call; the caller frees it.
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override {
    *value = co_text(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR*) override { return E_NOTIMPL; }

 private:
  std::wstring source_;
};

// A request as the engine raises it. Without `frame` it is the older
// engine that names no frame; without a deferral, one that gives none.
class StandInNewWindowArgs final : public StandIn<ICoreWebView2NewWindowRequestedEventArgs3> {
 public:
  // The facts a test chooses for one request. By default it is user-initiated, comes from the
  // app's own page, and offers a deferral.
  struct Facts {
    std::wstring uri;
    BOOL user_initiated = TRUE;
    std::optional<std::wstring> frame = L"https://korrid.example/app";
    bool deferral = true;
  };
  // With a frame, the args answer for all three args interfaces. Without one, only the first is
  // answered, so the shell's query for the newer interfaces fails as it would on an older engine.
  explicit StandInNewWindowArgs(Facts facts)
      : StandIn(facts.frame ? std::initializer_list<const IID*>{&IID_ICoreWebView2NewWindowRequestedEventArgs,
                                                                &IID_ICoreWebView2NewWindowRequestedEventArgs2,
                                                                &IID_ICoreWebView2NewWindowRequestedEventArgs3}
                            : std::initializer_list<const IID*>{&IID_ICoreWebView2NewWindowRequestedEventArgs}),
        facts_(std::move(facts)) {
    // The deferral is made up front, so a test can inspect it even if the shell never asks for it.
    if (facts_.deferral) deferral = ComPtr<StandInDeferral>::adopt(new StandInDeferral());
  }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_text(facts_.uri);
    return S_OK;
  }
  // When refuse_new_window is set, the engine's rejection is imitated: the call returns
  // E_INVALIDARG and records nothing.
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* view) override {
    if (refuse_new_window) return E_INVALIDARG;
    // Keeps the view the shell handed over, and counts each assignment so that setting it twice
    // shows as 2.
    new_window = ComPtr<ICoreWebView2>::share(view);
    ++new_window_count;
    return S_OK;
  }
  // `handled` stays empty until the shell sets it, so a test can tell "never set" apart from an
  // explicit FALSE.
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    *value = facts_.user_initiated;
    return S_OK;
  }
  // Without a deferral this fails with E_FAIL, as an engine that gives none. Otherwise every call
  // hands out the same deferral with one more reference, which is the caller's to release.
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** value) override {
    if (!deferral) return E_FAIL;
    *value = deferral.get();
    deferral->AddRef();
    return S_OK;
  }
  // The shell can reach this only through the newer args interfaces, which QueryInterface offers
  // only when `frame` is set. The new frame info's starting reference passes to the caller.
  HRESULT STDMETHODCALLTYPE get_OriginalSourceFrameInfo(ICoreWebView2FrameInfo** value) override {
    *value = new StandInFrameInfo(*facts_.frame);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR*) override { return E_NOTIMPL; }

  // How often the shell completed the deferral, or 0 when the request had none.
  int completed() const { return deferral ? deferral->completed : 0; }

  ComPtr<StandInDeferral> deferral;
  std::optional<BOOL> handled;
  ComPtr<ICoreWebView2> new_window;
  int new_window_count = 0;
  bool refuse_new_window = false;

 private:
  Facts facts_;
};

// Process-failure args that report the kind and reason the test chose. They answer for both the
// first and second args interfaces.
class StandInProcessFailedArgs final : public StandIn<ICoreWebView2ProcessFailedEventArgs2> {
 public:
  StandInProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind, COREWEBVIEW2_PROCESS_FAILED_REASON reason)
      : StandIn({&IID_ICoreWebView2ProcessFailedEventArgs, &IID_ICoreWebView2ProcessFailedEventArgs2}),
        kind_(kind), reason_(reason) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* value) override {
    *value = kind_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Reason(COREWEBVIEW2_PROCESS_FAILED_REASON* value) override {
    *value = reason_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ExitCode(int*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ProcessDescription(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_FrameInfosForFailedProcess(ICoreWebView2FrameInfoCollection**) override { return E_NOTIMPL; }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
  COREWEBVIEW2_PROCESS_FAILED_REASON reason_;
};

// A web view: what was loaded into it, the scripts it was given (completed
// when the test says), the scripts run in its page, and the handlers the
// shell added for the events the tests raise.
class StandInView final : public StandIn<ICoreWebView2> {
 public:
  StandInView() : StandIn({&IID_ICoreWebView2}) {}

  // The engine has added every document script.
  void complete_scripts(HRESULT result = S_OK) {
    auto pending = std::move(script_handlers);
    script_handlers.clear();
    // Every pending handler receives the same result and the same id text, so a failing HRESULT
    // fails all pending additions at once.
    for (auto& handler : pending) handler->Invoke(result, L"id");
  }
  // The page's script that the shell ran has returned.
  void finish_executed() {
    auto pending = std::move(executed_handlers);
    executed_handlers.clear();
    // An entry holding no handler, from a script run without a completion callback, is skipped.
    for (auto& handler : pending)
      if (handler) handler->Invoke(S_OK, L"null");
  }
  // Only the handler added last is raised, because add_WindowCloseRequested keeps one. The sender
  // is this view and the args are null.
  void raise_close_requested() {
    if (close_handler) close_handler->Invoke(this, nullptr);
  }

  // Records each load in order. Tests compare `loads` against the sequence of pages the shell
  // opened.
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    loads.push_back(uri);
    return S_OK;
  }
  // The "html:" prefix keeps string loads apart from URI loads in the same list.
  // NavigateToString(L"<p>") is recorded as L"html:<p>".
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override {
    loads.push_back(L"html:" + std::wstring(html));
    return S_OK;
  }
  // The script text is not kept, only the completion handler. It runs when the test calls
  // complete_scripts.
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    // When refused, the handler is not kept, so it never runs; the shell sees only the failing
    // HRESULT.
    if (refuse_scripts) return E_FAIL;
    script_handlers.push_back(ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::share(handler));
    return S_OK;
  }
  // Keeps the script text and its handler side by side. finish_executed empties the handlers but
  // leaves `executed` as a record of every script run.
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    // When refused, neither the script nor the handler is recorded.
    if (refuse_execute) return E_FAIL;
    executed.push_back(script);
    executed_handlers.push_back(ComPtr<ICoreWebView2ExecuteScriptCompletedHandler>::share(handler));
    return S_OK;
  }
  // The registration token is left unwritten. Each call replaces the previous handler instead of
  // adding one.
  HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler* handler,
                                                     EventRegistrationToken*) override {
    close_handler = ComPtr<ICoreWebView2WindowCloseRequestedEventHandler>::share(handler);
    return S_OK;
  }

  std::vector<std::wstring> loads;
  std::vector<std::wstring> executed;
  std::vector<ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>> script_handlers;
  std::vector<ComPtr<ICoreWebView2ExecuteScriptCompletedHandler>> executed_handlers;
  ComPtr<ICoreWebView2WindowCloseRequestedEventHandler> close_handler;
  bool refuse_scripts = false, refuse_execute = false;

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_SourceChanged(ICoreWebView2SourceChangedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(ICoreWebView2NavigationCompletedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*, ICoreWebView2CapturePreviewCompletedHandler*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reload() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GoBack() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GoForward() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(ICoreWebView2ContainsFullScreenElementChangedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken) override { return E_NOTIMPL; }
};

// A controller holding one view. It hands that view to the shell and notes when the shell closes
// it.
class StandInController final : public StandIn<ICoreWebView2Controller> {
 public:
  explicit StandInController(ComPtr<StandInView> view) : StandIn({&IID_ICoreWebView2Controller}), view_(std::move(view)) {}
  // Every call returns the same view with an extra reference, which the caller owns.
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** value) override {
    *value = view_.get();
    view_->AddRef();
    return S_OK;
  }
  // Close only sets the flag. The view stays held, so tests can still inspect it after the shell
  // closes the controller.
  HRESULT STDMETHODCALLTYPE Close() override {
    closed = true;
    return S_OK;
  }
  // Sizing and visibility are accepted and ignored, so the shell's layout calls succeed without
  // being recorded.
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL) override { return S_OK; }
  bool closed = false;
  // Gives tests direct access to the view's records, for as long as the controller lives.
  StandInView& view() { return *view_.get(); }
  // Returns its own reference to the view, so a test can keep the view alive after dropping the
  // controller.
  ComPtr<StandInView> view_ptr() const { return view_; }

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT, double) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return E_NOTIMPL; }

 private:
  ComPtr<StandInView> view_;
};

// The process's environment: each controller it is asked for comes when the
// test says, with a fresh web view, or fails.
class StandInEnvironment final : public StandIn<ICoreWebView2Environment> {
 public:
  // Controller requests are held until the test answers them.
  StandInEnvironment() : StandIn({&IID_ICoreWebView2Environment}) {}
  // The parent window is ignored. The handler is queued and S_OK returned, as the engine's
  // asynchronous creation would do.
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    asked.push_back(ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::share(handler));
    return S_OK;
  }
  // Answers the oldest request; gives the controller it made, if it did.
  ComPtr<StandInController> answer(HRESULT result = S_OK) {
    auto handler = asked.front();
    // The request is removed before its handler runs. If the handler asks for another controller,
    // that request is queued as a new one rather than being lost.
    asked.erase(asked.begin());
    // A failing result is passed to the handler with no controller, and the test gets an empty
    // pointer back.
    if (FAILED(result)) {
      handler->Invoke(result, nullptr);
      return {};
    }
    // The view and controller each start with the one reference their creator owns. The controller
    // keeps the view, and the test keeps the controller it gets back.
    auto controller = ComPtr<StandInController>::adopt(new StandInController(ComPtr<StandInView>::adopt(new StandInView())));
    handler->Invoke(S_OK, controller.get());
    return controller;
  }
  // Handlers for requests not yet answered, oldest first. Tests can check its size to see how many
  // controllers the shell asked for.
  std::vector<ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>> asked;

  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream*, int, LPCWSTR, LPCWSTR, ICoreWebView2WebResourceResponse**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override { return E_NOTIMPL; }
};

}  // namespace korrid::test

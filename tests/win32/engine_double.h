// A double of the WebView2 engine for the shell's tests, where no WebView2
// Runtime can run: environments, controllers, web views, downloads and the
// arguments of their events, behaving as Microsoft's WebView2 reference
// documents them for everything the shell calls or subscribes to.
//
// What it follows, object by object:
// - Events (every add_/remove_ pair): add_ keeps a reference to the handler
//   and hands out a token of its own, unique in the process; remove_ drops
//   that handler and its reference at once. A token never handed out, or
//   one removed already, fails the test. Handlers run in the order they were
//   added; one removed while the event runs (its own, or a later one) is not
//   called again, and the double holds no reference of its own while it
//   calls a handler, the strictest the documentation allows: a handler
//   whose last reference is its registration must keep itself alive.
// - References: every object of the double is counted. One released more
//   often than referenced fails the test; one still referenced when the
//   test's windows and application have ended (Ledger::check) is a leak and
//   fails it too.
// - Environment: CreateCoreWebView2Controller either fails at once with an
//   HRESULT (the documented synchronous failures: E_ACCESSDENIED,
//   ERROR_FILE_EXISTS, ERROR_DISK_FULL, ERROR_PRODUCT_UNINSTALLED...) or
//   completes later, when the test says, with a controller or the
//   completion's HRESULT.
// - Controller: put_Bounds, put_IsVisible, MoveFocus are recorded.
//   Close() "closes the WebView": its web view releases every event
//   handler, all methods fail with HRESULT_FROM_WIN32(ERROR_INVALID_STATE)
//   after it, and the downloads it started raise no more events (what
//   the engine does for a closed web view's downloads).
// - Web view: Navigate and NavigateToString are recorded and played when the
//   test says (play_load), in the documented order NavigationStarting ->
//   SourceChanged -> ContentLoading -> NavigationCompleted; a cancelled
//   start ends with NavigationCompleted and OPERATION_CANCELED and nothing
//   else. AddScriptToExecuteOnDocumentCreated completes when the test says.
//   A web view that has navigated cannot be handed to put_NewWindow
//   (E_INVALIDARG, "cannot be navigated").
// - NewWindowRequested: GetDeferral holds the request; the new web view's
//   first NavigationStarting comes only after put_NewWindow and the
//   deferral's Complete (or, without a deferral, the handler's return),
//   when the test plays the new view's load.
// - WindowCloseRequested: raised for the page's window.close() only in a
//   web view that script opened (one given through put_NewWindow); any
//   other web view ignores the call, as Chromium does.
// - WebMessageReceived: from the top document only; an iframe's message
//   reaches only ICoreWebView2Frame2's event, which the shell does not
//   subscribe to, so post_message from a frame raises nothing here.
// - ProcessFailed: raised with the kind and reason the test names; the
//   browser process's end is raised in every web view of the environment.
// - Downloads: DownloadStarting, then (unless cancelled) BytesReceivedChanged
//   as data arrive, written to the result path, and StateChanged when the
//   download ends; get_State answers throughout, also once events stopped.
// - Loader: CreateCoreWebView2EnvironmentWithOptions and
//   GetAvailableCoreWebView2BrowserVersionString fail at once or complete
//   as the test's LoaderDouble says (shell_test.cpp exports them).
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "win32/com_win32.h"

namespace korrid::test::engine {

using shell::win32::ComPtr;

inline LPWSTR co_text(const std::wstring& text) {
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  std::wmemcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

inline const HRESULT kInvalidState = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// Every object of the double, alive or released; objects are freed only
// when checked, so that a release too many is caught rather than run on
// freed memory.
class Ledger {
 public:
  struct Entry {
    const char* name;
    const ULONG* count;
    std::function<void()> free;
  };
  static Ledger& get() {
    static Ledger ledger;
    return ledger;
  }
  void enter(const void* object, Entry entry) { entries_.emplace_back(object, std::move(entry)); }
  // Fails the test for every object still referenced, then frees all.
  // A leaked object is left as it is: freeing it could release others
  // twice.
  void check(const char* when) {
    auto entries = std::move(entries_);
    entries_.clear();
    for (auto& [object, entry] : entries) {
      if (*entry.count == 0) {
        entry.free();
        continue;
      }
      ADD_FAILURE() << when << ": the engine double's " << entry.name << " is still referenced "
                    << *entry.count << " time(s)";
    }
  }
  std::size_t alive() const {
    return static_cast<std::size_t>(
        std::count_if(entries_.begin(), entries_.end(), [](const auto& e) { return *e.second.count != 0; }));
  }

 private:
  std::vector<std::pair<const void*, Entry>> entries_;
};

// IUnknown for a double object that answers for `I` and the interfaces it
// derives from, named by their IIDs. What it holds is dropped (`drop`) when
// its last reference goes; the memory stays until Ledger::check.
template <class I>
class Counted : public I {
 public:
  Counted(const char* name, std::initializer_list<const IID*> iids) : name_(name), iids_(iids) {
    Ledger::get().enter(this, {name_, &count_, [this] { delete this; }});
  }
  virtual ~Counted() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    bool known = IsEqualIID(riid, IID_IUnknown);
    for (const IID* iid : iids_) known = known || IsEqualIID(riid, *iid);
    if (!known) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<I*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    if (count_ == 0) ADD_FAILURE() << "the engine double's " << name_ << " was referenced after its end";
    return ++count_;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    if (count_ == 0) {
      ADD_FAILURE() << "the engine double's " << name_ << " was released once too often";
      return 0;
    }
    if (--count_ == 0) drop();
    return count_;
  }
  ULONG references() const { return count_; }

 protected:
  // Lets go of what the object holds, as its destruction would.
  virtual void drop() {}

 private:
  const char* name_;
  std::vector<const IID*> iids_;
  ULONG count_ = 1;
};

// A new double object with one reference, which the caller owns.
template <class T, class... A>
ComPtr<T> make(A&&... args) {
  return ComPtr<T>::adopt(new T(std::forward<A>(args)...));
}

// A method the shell is not expected to call: the call fails the test, so a
// new call into the engine does not pass untested.
#define KORRID_NOT_DOUBLED(name, ...)                                             \
  HRESULT STDMETHODCALLTYPE name(__VA_ARGS__) override {                          \
    ADD_FAILURE() << "the engine double does not play " #name;                    \
    return E_NOTIMPL;                                                             \
  }

inline std::int64_t next_token() {
  static std::int64_t token = 0;
  return ++token;
}

class EventSourceBase {
 public:
  virtual ~EventSourceBase() = default;
  virtual void close() = 0;
  virtual std::size_t size() const = 0;
};

// One event of one object: the handlers that the shell added, by token.
template <class Handler>
class EventSource final : public EventSourceBase {
 public:
  explicit EventSource(const char* name) : name_(name) {}

  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    if (!handler || !token) return E_POINTER;
    if (closed_) return kInvalidState;
    token->value = next_token();
    handlers_.push_back({token->value, ComPtr<Handler>::share(handler)});
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    auto it = std::find_if(handlers_.begin(), handlers_.end(), [&](const auto& h) { return h.first == token.value; });
    if (it == handlers_.end()) {
      // After Close the handlers went with the web view: a removal then is
      // the engine's "invalid state", not the shell's fault.
      if (closed_) return kInvalidState;
      ADD_FAILURE() << name_ << ": remove_ with token " << token.value
                    << ", which was never given or was removed already";
      return E_INVALIDARG;
    }
    // Out of the list before the reference goes: its release may run code.
    auto handler = std::move(it->second);
    handlers_.erase(it);
    handler.reset();
    return S_OK;
  }
  // Calls each handler still registered, in order, through the pointer its
  // registration holds.
  template <class... A>
  void raise(A... args) {
    std::vector<std::int64_t> tokens;
    for (const auto& h : handlers_) tokens.push_back(h.first);
    for (auto token : tokens) {
      auto it = std::find_if(handlers_.begin(), handlers_.end(), [&](const auto& h) { return h.first == token; });
      if (it == handlers_.end()) continue;
      Handler* handler = it->second.get();
      handler->Invoke(args...);
    }
  }
  // What Close does: every handler released, none taken after.
  void close() override {
    closed_ = true;
    auto handlers = std::move(handlers_);
    handlers_.clear();
  }
  std::size_t size() const override { return handlers_.size(); }

 private:
  const char* name_;
  bool closed_ = false;
  std::vector<std::pair<std::int64_t, ComPtr<Handler>>> handlers_;
};

// --- Event arguments ---------------------------------------------------------

class Deferral final : public Counted<ICoreWebView2Deferral> {
 public:
  explicit Deferral(std::function<void()> on_complete = {})
      : Counted("deferral", {&IID_ICoreWebView2Deferral}), on_complete_(std::move(on_complete)) {}
  // Completing twice is documented as an error.
  HRESULT STDMETHODCALLTYPE Complete() override {
    if (++completed > 1) {
      ADD_FAILURE() << "a deferral was completed twice";
      return E_UNEXPECTED;
    }
    if (auto f = std::exchange(on_complete_, nullptr)) f();
    return S_OK;
  }
  int completed = 0;

 protected:
  void drop() override { on_complete_ = nullptr; }

 private:
  std::function<void()> on_complete_;
};

class FrameInfo final : public Counted<ICoreWebView2FrameInfo> {
 public:
  explicit FrameInfo(std::wstring source) : Counted("frame info", {&IID_ICoreWebView2FrameInfo}), source_(std::move(source)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override {
    *value = co_text(source_);
    return S_OK;
  }
  KORRID_NOT_DOUBLED(get_Name, LPWSTR*)

 private:
  std::wstring source_;
};

class NavigationStartingArgs final : public Counted<ICoreWebView2NavigationStartingEventArgs> {
 public:
  NavigationStartingArgs(std::wstring uri, UINT64 id, BOOL redirected)
      : Counted("navigation-starting arguments", {&IID_ICoreWebView2NavigationStartingEventArgs}),
        uri_(std::move(uri)), id_(id), redirected_(redirected) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_text(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override {
    *value = redirected_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    *value = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override {
    *value = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    cancel = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override {
    *value = id_;
    return S_OK;
  }
  KORRID_NOT_DOUBLED(get_RequestHeaders, ICoreWebView2HttpRequestHeaders**)
  BOOL cancel = FALSE;

 private:
  std::wstring uri_;
  UINT64 id_;
  BOOL redirected_;
};

class SourceChangedArgs final : public Counted<ICoreWebView2SourceChangedEventArgs> {
 public:
  explicit SourceChangedArgs(BOOL new_document)
      : Counted("source-changed arguments", {&IID_ICoreWebView2SourceChangedEventArgs}), new_document_(new_document) {}
  HRESULT STDMETHODCALLTYPE get_IsNewDocument(BOOL* value) override {
    *value = new_document_;
    return S_OK;
  }

 private:
  BOOL new_document_;
};

class ContentLoadingArgs final : public Counted<ICoreWebView2ContentLoadingEventArgs> {
 public:
  ContentLoadingArgs(BOOL error_page, UINT64 id)
      : Counted("content-loading arguments", {&IID_ICoreWebView2ContentLoadingEventArgs}), error_page_(error_page), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* value) override {
    *value = error_page_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override {
    *value = id_;
    return S_OK;
  }

 private:
  BOOL error_page_;
  UINT64 id_;
};

class NavigationCompletedArgs final : public Counted<ICoreWebView2NavigationCompletedEventArgs> {
 public:
  NavigationCompletedArgs(BOOL success, COREWEBVIEW2_WEB_ERROR_STATUS status, UINT64 id)
      : Counted("navigation-completed arguments", {&IID_ICoreWebView2NavigationCompletedEventArgs}),
        success_(success), status_(status), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) override {
    *value = success_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* value) override {
    *value = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override {
    *value = id_;
    return S_OK;
  }

 private:
  BOOL success_;
  COREWEBVIEW2_WEB_ERROR_STATUS status_;
  UINT64 id_;
};

class WebMessageArgs final : public Counted<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  WebMessageArgs(std::optional<std::wstring> text, std::wstring source)
      : Counted("web-message arguments", {&IID_ICoreWebView2WebMessageReceivedEventArgs}),
        text_(std::move(text)), source_(std::move(source)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    *source = co_text(source_);
    return S_OK;
  }
  // A message that is no string: E_INVALIDARG, as documented.
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
    if (!text_) {
      *text = nullptr;
      return E_INVALIDARG;
    }
    *text = co_text(*text_);
    return S_OK;
  }
  KORRID_NOT_DOUBLED(get_WebMessageAsJson, LPWSTR*)

 private:
  std::optional<std::wstring> text_;
  std::wstring source_;
};

class PermissionArgs final : public Counted<ICoreWebView2PermissionRequestedEventArgs> {
 public:
  explicit PermissionArgs(COREWEBVIEW2_PERMISSION_KIND kind)
      : Counted("permission arguments", {&IID_ICoreWebView2PermissionRequestedEventArgs}), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* value) override {
    *value = kind_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* value) override {
    *value = state;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE value) override {
    state = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_text(L"https://korrid.example/app");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    *value = TRUE;
    return S_OK;
  }
  KORRID_NOT_DOUBLED(GetDeferral, ICoreWebView2Deferral**)
  // The engine's default: it asks the user itself.
  COREWEBVIEW2_PERMISSION_STATE state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;

 private:
  COREWEBVIEW2_PERMISSION_KIND kind_;
};

class ProcessFailedArgs final : public Counted<ICoreWebView2ProcessFailedEventArgs2> {
 public:
  ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind, COREWEBVIEW2_PROCESS_FAILED_REASON reason)
      : Counted("process-failed arguments",
                {&IID_ICoreWebView2ProcessFailedEventArgs, &IID_ICoreWebView2ProcessFailedEventArgs2}),
        kind_(kind), reason_(reason) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* value) override {
    *value = kind_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Reason(COREWEBVIEW2_PROCESS_FAILED_REASON* value) override {
    *value = reason_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ExitCode(int* value) override {
    *value = 1;
    return S_OK;
  }
  KORRID_NOT_DOUBLED(get_ProcessDescription, LPWSTR*)
  KORRID_NOT_DOUBLED(get_FrameInfosForFailedProcess, ICoreWebView2FrameInfoCollection**)

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
  COREWEBVIEW2_PROCESS_FAILED_REASON reason_;
};

class View;

// A request as the engine raises it. Without `frame` it is the older
// engine that names no frame; without a deferral, one that gives none.
class NewWindowArgs final : public Counted<ICoreWebView2NewWindowRequestedEventArgs3> {
 public:
  struct Facts {
    std::wstring uri;
    BOOL user_initiated = TRUE;
    std::optional<std::wstring> frame = L"https://korrid.example/app";
    bool deferral = true;
  };
  explicit NewWindowArgs(Facts facts)
      : Counted("new-window arguments",
                facts.frame ? std::initializer_list<const IID*>{&IID_ICoreWebView2NewWindowRequestedEventArgs,
                                                                &IID_ICoreWebView2NewWindowRequestedEventArgs2,
                                                                &IID_ICoreWebView2NewWindowRequestedEventArgs3}
                            : std::initializer_list<const IID*>{&IID_ICoreWebView2NewWindowRequestedEventArgs}),
        facts_(std::move(facts)) {}

  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_text(facts_.uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* view) override;
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** view) override {
    *view = new_window.get();
    if (*view) (*view)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override {
    *value = handled.value_or(FALSE);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    *value = facts_.user_initiated;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** value) override {
    if (!facts_.deferral) return E_FAIL;
    if (!deferral) deferral = make<Deferral>([this] { settle(); });
    *value = deferral.get();
    deferral->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_OriginalSourceFrameInfo(ICoreWebView2FrameInfo** value) override {
    *value = new FrameInfo(*facts_.frame);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* value) override {
    *value = co_text(L"");
    return S_OK;
  }
  KORRID_NOT_DOUBLED(get_WindowFeatures, ICoreWebView2WindowFeatures**)

  int completed() const { return deferral ? deferral->completed : 0; }
  // The engine's answer, once the handler returned or the deferral was
  // completed: the target into the web view handed over.
  void settle();

  ComPtr<Deferral> deferral;
  std::optional<BOOL> handled;
  ComPtr<ICoreWebView2> new_window;
  int new_window_count = 0;
  bool refuse_new_window = false;
  bool settled = false;

 protected:
  void drop() override {
    deferral.reset();
    new_window.reset();
  }

 private:
  Facts facts_;
};

// --- Downloads ---------------------------------------------------------------

class DownloadOperation final : public Counted<ICoreWebView2DownloadOperation> {
 public:
  explicit DownloadOperation(std::wstring uri)
      : Counted("download operation", {&IID_ICoreWebView2DownloadOperation}), uri_(std::move(uri)) {}

  HRESULT STDMETHODCALLTYPE add_StateChanged(ICoreWebView2StateChangedEventHandler* handler,
                                             EventRegistrationToken* token) override {
    return state_changed.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_StateChanged(EventRegistrationToken token) override {
    return state_changed.remove(token);
  }
  HRESULT STDMETHODCALLTYPE add_BytesReceivedChanged(ICoreWebView2BytesReceivedChangedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
    return bytes_changed.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_BytesReceivedChanged(EventRegistrationToken token) override {
    return bytes_changed.remove(token);
  }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_text(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_DOWNLOAD_STATE* state) override {
    ++state_reads;
    *state = state_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_TotalBytesToReceive(INT64* total) override {
    *total = total_bytes;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BytesReceived(INT64* received) override {
    *received = received_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) override {
    *path = co_text(path_.native());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_InterruptReason(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON* reason) override {
    *reason = state_ == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED ? COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED
                                                               : COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Cancel() override {
    ++cancels;
    end(COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED);
    return S_OK;
  }
  KORRID_NOT_DOUBLED(add_EstimatedEndTimeChanged, ICoreWebView2EstimatedEndTimeChangedEventHandler*, EventRegistrationToken*)
  KORRID_NOT_DOUBLED(remove_EstimatedEndTimeChanged, EventRegistrationToken)
  KORRID_NOT_DOUBLED(get_ContentDisposition, LPWSTR*)
  KORRID_NOT_DOUBLED(get_MimeType, LPWSTR*)
  KORRID_NOT_DOUBLED(get_EstimatedEndTime, LPWSTR*)
  KORRID_NOT_DOUBLED(Pause)
  KORRID_NOT_DOUBLED(Resume)
  KORRID_NOT_DOUBLED(get_CanResume, BOOL*)

  // The engine writes what arrived to the result path, then tells it.
  void receive(const std::string& data) {
    if (state_ != COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) {
      // Nothing arrives after the end; a handler still registered would
      // hear of it all the same.
      if (!silent) bytes_changed.raise(static_cast<ICoreWebView2DownloadOperation*>(this), static_cast<IUnknown*>(nullptr));
      return;
    }
    if (!path_.empty()) std::ofstream(path_, std::ios::binary | std::ios::app) << data;
    received_ += static_cast<INT64>(data.size());
    if (!silent) bytes_changed.raise(static_cast<ICoreWebView2DownloadOperation*>(this), static_cast<IUnknown*>(nullptr));
  }
  // The download ended: completed or interrupted.
  void end(COREWEBVIEW2_DOWNLOAD_STATE state) {
    if (state_ != COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) return;
    state_ = state;
    if (!silent) state_changed.raise(static_cast<ICoreWebView2DownloadOperation*>(this), static_cast<IUnknown*>(nullptr));
  }
  void set_path(std::filesystem::path path) { path_ = std::move(path); }
  std::size_t handlers() const { return state_changed.size() + bytes_changed.size(); }

  INT64 total_bytes = 0;  // the engine's 0: no size announced
  bool silent = false;    // its web view closed: no more events
  int state_reads = 0, cancels = 0;

 protected:
  void drop() override {
    state_changed.close();
    bytes_changed.close();
  }

 private:
  std::wstring uri_;
  std::filesystem::path path_;
  COREWEBVIEW2_DOWNLOAD_STATE state_ = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
  INT64 received_ = 0;
  EventSource<ICoreWebView2StateChangedEventHandler> state_changed{"StateChanged"};
  EventSource<ICoreWebView2BytesReceivedChangedEventHandler> bytes_changed{"BytesReceivedChanged"};
};

class DownloadStartingArgs final : public Counted<ICoreWebView2DownloadStartingEventArgs> {
 public:
  DownloadStartingArgs(ComPtr<DownloadOperation> started, std::wstring proposed)
      : Counted("download-starting arguments", {&IID_ICoreWebView2DownloadStartingEventArgs}),
        operation(std::move(started)), path(std::move(proposed)) {}
  HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** value) override {
    *value = operation.get();
    operation->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override {
    *value = cancel.value_or(FALSE);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    cancel = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* value) override {
    *value = co_text(path);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR value) override {
    path = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override {
    *value = handled.value_or(FALSE);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled = value;
    return S_OK;
  }
  KORRID_NOT_DOUBLED(GetDeferral, ICoreWebView2Deferral**)

  ComPtr<DownloadOperation> operation;
  std::wstring path;
  std::optional<BOOL> cancel, handled;

 protected:
  void drop() override { operation.reset(); }
};

// --- The web view ------------------------------------------------------------

class Environment;

class View final : public Counted<ICoreWebView2_4> {
 public:
  explicit View(Environment* environment)
      : Counted("web view", {&IID_ICoreWebView2, &IID_ICoreWebView2_2, &IID_ICoreWebView2_3, &IID_ICoreWebView2_4}),
        environment_(environment) {}

  // --- what the test plays ---
  // The engine has added every document script.
  void complete_scripts(HRESULT result = S_OK) {
    auto pending = std::move(script_handlers);
    script_handlers.clear();
    for (auto& handler : pending) handler->Invoke(result, L"id");
  }
  // The page's script that the shell ran has returned.
  void finish_executed() {
    auto pending = std::move(executed_handlers);
    executed_handlers.clear();
    for (auto& handler : pending)
      if (handler) handler->Invoke(S_OK, L"null");
  }
  // The page's own window.close(), its beforeunload having agreed: only a
  // web view that script opened is closed by script.
  void page_closes() {
    if (opened_by_script && !closed) close_requested.raise(static_cast<ICoreWebView2*>(this), static_cast<IUnknown*>(nullptr));
  }
  // Loads the oldest address asked for (Navigate, NavigateToString or the
  // engine's own load of a request), raising the events of a navigation;
  // false when there was none.
  bool play_load(bool error_page = false) {
    if (closed || pending_loads_.empty()) return false;
    auto uri = pending_loads_.front();
    pending_loads_.erase(pending_loads_.begin());
    navigate_events(uri, error_page);
    return true;
  }
  // The events of a navigation to `uri`: whether it was not cancelled.
  bool navigate_events(const std::wstring& uri, bool error_page = false, BOOL redirected = FALSE) {
    const UINT64 id = ++navigation_id_;
    navigated = true;
    auto starting = make<NavigationStartingArgs>(uri, id, redirected);
    navigation_starting.raise(static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2NavigationStartingEventArgs*>(starting.get()));
    if (closed) return false;
    if (starting->cancel) {
      complete_navigation(FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, id);
      return false;
    }
    source_ = uri;
    auto changed = make<SourceChangedArgs>(TRUE);
    source_changed.raise(static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2SourceChangedEventArgs*>(changed.get()));
    auto loading = make<ContentLoadingArgs>(error_page ? TRUE : FALSE, id);
    content_loading.raise(static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2ContentLoadingEventArgs*>(loading.get()));
    complete_navigation(error_page ? FALSE : TRUE,
                        error_page ? COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT : COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, id);
    return true;
  }
  // A fragment or history change within the document.
  void change_source(const std::wstring& uri) {
    source_ = uri;
    auto changed = make<SourceChangedArgs>(FALSE);
    source_changed.raise(static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2SourceChangedEventArgs*>(changed.get()));
  }
  // A page's window.open() or link with a target: the arguments, after
  // the handlers ran (settled unless they took a deferral).
  ComPtr<NewWindowArgs> request_window(NewWindowArgs::Facts facts) {
    auto args = make<NewWindowArgs>(std::move(facts));
    new_window_requested.raise(static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args.get()));
    if (!args->deferral) args->settle();
    return args;
  }
  // postMessage from the top document; a frame's reaches another event.
  void post_message(std::optional<std::wstring> text, bool from_frame = false) {
    if (from_frame || closed) return;
    auto args = make<WebMessageArgs>(std::move(text), source_);
    web_message.raise(static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args.get()));
  }
  COREWEBVIEW2_PERMISSION_STATE request_permission(COREWEBVIEW2_PERMISSION_KIND kind) {
    auto args = make<PermissionArgs>(kind);
    permission_requested.raise(static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2PermissionRequestedEventArgs*>(args.get()));
    return args->state;
  }
  void fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND kind, COREWEBVIEW2_PROCESS_FAILED_REASON reason) {
    auto args = make<ProcessFailedArgs>(kind, reason);
    process_failed.raise(static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2ProcessFailedEventArgs*>(args.get()));
  }
  // A navigation that became a download: its arguments after the handlers.
  ComPtr<DownloadStartingArgs> start_download(const std::wstring& uri, const std::wstring& proposed) {
    auto operation = make<DownloadOperation>(uri);
    auto args = make<DownloadStartingArgs>(operation, proposed);
    download_starting.raise(static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2DownloadStartingEventArgs*>(args.get()));
    if (args->cancel.value_or(FALSE)) {
      operation->end(COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED);
    } else {
      operation->set_path(args->path);
      downloads.push_back(operation);
    }
    return args;
  }
  // What Close does to the web view.
  void close() {
    closed = true;
    for (auto* source : sources()) source->close();
    auto pending = std::move(script_handlers);
    script_handlers.clear();
    auto executed_pending = std::move(executed_handlers);
    executed_handlers.clear();
    for (auto& download : downloads) download->silent = true;
  }
  // The engine's own load of the request it was handed for.
  void load_for_request(const std::wstring& uri) { pending_loads_.push_back(uri); }
  std::size_t handler_count() {
    std::size_t n = 0;
    for (auto* source : sources()) n += source->size();
    return n;
  }
  std::size_t pending_loads() const { return pending_loads_.size(); }
  Environment* environment() const { return environment_; }

  // --- ICoreWebView2 ---
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    if (closed) return kInvalidState;
    loads.push_back(uri);
    pending_loads_.push_back(uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override {
    if (closed) return kInvalidState;
    loads.push_back(L"html:" + std::wstring(html));
    // Such a document's address is about:blank.
    pending_loads_.push_back(L"about:blank");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    *uri = co_text(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    if (closed) return kInvalidState;
    if (refuse_scripts) return E_FAIL;
    scripts.push_back(script);
    script_handlers.push_back(ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::share(handler));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    if (closed) return kInvalidState;
    if (refuse_execute) return E_FAIL;
    executed.push_back(script);
    executed_handlers.push_back(ComPtr<ICoreWebView2ExecuteScriptCompletedHandler>::share(handler));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    if (closed) return kInvalidState;
    posted.push_back(json);
    return S_OK;
  }

#define KORRID_EVENT(Name, Handler, source)                                                      \
  HRESULT STDMETHODCALLTYPE add_##Name(Handler* handler, EventRegistrationToken* token) override { \
    return source.add(handler, token);                                                           \
  }                                                                                              \
  HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken token) override { return source.remove(token); }
  KORRID_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler, navigation_starting)
  KORRID_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler, content_loading)
  KORRID_EVENT(SourceChanged, ICoreWebView2SourceChangedEventHandler, source_changed)
  KORRID_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler, navigation_completed)
  KORRID_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler, permission_requested)
  KORRID_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler, process_failed)
  KORRID_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler, web_message)
  KORRID_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler, new_window_requested)
  KORRID_EVENT(WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler, close_requested)
  KORRID_EVENT(DownloadStarting, ICoreWebView2DownloadStartingEventHandler, download_starting)
#undef KORRID_EVENT

  KORRID_NOT_DOUBLED(get_Settings, ICoreWebView2Settings**)
  KORRID_NOT_DOUBLED(add_HistoryChanged, ICoreWebView2HistoryChangedEventHandler*, EventRegistrationToken*)
  KORRID_NOT_DOUBLED(remove_HistoryChanged, EventRegistrationToken)
  KORRID_NOT_DOUBLED(add_FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler*, EventRegistrationToken*)
  KORRID_NOT_DOUBLED(remove_FrameNavigationStarting, EventRegistrationToken)
  KORRID_NOT_DOUBLED(add_FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler*, EventRegistrationToken*)
  KORRID_NOT_DOUBLED(remove_FrameNavigationCompleted, EventRegistrationToken)
  KORRID_NOT_DOUBLED(add_ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler*, EventRegistrationToken*)
  KORRID_NOT_DOUBLED(remove_ScriptDialogOpening, EventRegistrationToken)
  KORRID_NOT_DOUBLED(RemoveScriptToExecuteOnDocumentCreated, LPCWSTR)
  KORRID_NOT_DOUBLED(CapturePreview, COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*, ICoreWebView2CapturePreviewCompletedHandler*)
  KORRID_NOT_DOUBLED(Reload)
  KORRID_NOT_DOUBLED(PostWebMessageAsString, LPCWSTR)
  KORRID_NOT_DOUBLED(CallDevToolsProtocolMethod, LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*)
  KORRID_NOT_DOUBLED(get_BrowserProcessId, UINT32*)
  KORRID_NOT_DOUBLED(get_CanGoBack, BOOL*)
  KORRID_NOT_DOUBLED(get_CanGoForward, BOOL*)
  KORRID_NOT_DOUBLED(GoBack)
  KORRID_NOT_DOUBLED(GoForward)
  KORRID_NOT_DOUBLED(GetDevToolsProtocolEventReceiver, LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**)
  KORRID_NOT_DOUBLED(Stop)
  KORRID_NOT_DOUBLED(add_DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler*, EventRegistrationToken*)
  KORRID_NOT_DOUBLED(remove_DocumentTitleChanged, EventRegistrationToken)
  KORRID_NOT_DOUBLED(get_DocumentTitle, LPWSTR*)
  KORRID_NOT_DOUBLED(AddHostObjectToScript, LPCWSTR, VARIANT*)
  KORRID_NOT_DOUBLED(RemoveHostObjectFromScript, LPCWSTR)
  KORRID_NOT_DOUBLED(OpenDevToolsWindow)
  KORRID_NOT_DOUBLED(add_ContainsFullScreenElementChanged, ICoreWebView2ContainsFullScreenElementChangedEventHandler*, EventRegistrationToken*)
  KORRID_NOT_DOUBLED(remove_ContainsFullScreenElementChanged, EventRegistrationToken)
  KORRID_NOT_DOUBLED(get_ContainsFullScreenElement, BOOL*)
  KORRID_NOT_DOUBLED(add_WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler*, EventRegistrationToken*)
  KORRID_NOT_DOUBLED(remove_WebResourceRequested, EventRegistrationToken)
  KORRID_NOT_DOUBLED(AddWebResourceRequestedFilter, LPCWSTR, COREWEBVIEW2_WEB_RESOURCE_CONTEXT)
  KORRID_NOT_DOUBLED(RemoveWebResourceRequestedFilter, LPCWSTR, COREWEBVIEW2_WEB_RESOURCE_CONTEXT)
  // ICoreWebView2_2 and _3: their events and methods are not the shell's.
  KORRID_NOT_DOUBLED(add_WebResourceResponseReceived, ICoreWebView2WebResourceResponseReceivedEventHandler*, EventRegistrationToken*)
  KORRID_NOT_DOUBLED(remove_WebResourceResponseReceived, EventRegistrationToken)
  KORRID_NOT_DOUBLED(NavigateWithWebResourceRequest, ICoreWebView2WebResourceRequest*)
  KORRID_NOT_DOUBLED(add_DOMContentLoaded, ICoreWebView2DOMContentLoadedEventHandler*, EventRegistrationToken*)
  KORRID_NOT_DOUBLED(remove_DOMContentLoaded, EventRegistrationToken)
  KORRID_NOT_DOUBLED(get_CookieManager, ICoreWebView2CookieManager**)
  KORRID_NOT_DOUBLED(get_Environment, ICoreWebView2Environment**)
  KORRID_NOT_DOUBLED(TrySuspend, ICoreWebView2TrySuspendCompletedHandler*)
  KORRID_NOT_DOUBLED(Resume)
  KORRID_NOT_DOUBLED(get_IsSuspended, BOOL*)
  KORRID_NOT_DOUBLED(SetVirtualHostNameToFolderMapping, LPCWSTR, LPCWSTR, COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND)
  KORRID_NOT_DOUBLED(ClearVirtualHostNameToFolderMapping, LPCWSTR)
  KORRID_NOT_DOUBLED(add_FrameCreated, ICoreWebView2FrameCreatedEventHandler*, EventRegistrationToken*)
  KORRID_NOT_DOUBLED(remove_FrameCreated, EventRegistrationToken)

  std::vector<std::wstring> loads;     // Navigate and NavigateToString, in order
  std::vector<std::wstring> scripts;   // document scripts added
  std::vector<std::wstring> executed;  // scripts run in the page
  std::vector<std::wstring> posted;    // messages to the page
  std::vector<ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>> script_handlers;
  std::vector<ComPtr<ICoreWebView2ExecuteScriptCompletedHandler>> executed_handlers;
  std::vector<ComPtr<DownloadOperation>> downloads;
  bool refuse_scripts = false, refuse_execute = false;
  bool opened_by_script = false;  // handed over through put_NewWindow
  bool navigated = false;
  bool closed = false;

 protected:
  void drop() override {
    close();
    downloads.clear();
  }

 private:
  std::vector<EventSourceBase*> sources() {
    return {&navigation_starting, &content_loading, &source_changed, &navigation_completed,
            &permission_requested, &process_failed, &web_message, &new_window_requested,
            &close_requested, &download_starting};
  }

  Environment* environment_;
  std::wstring source_ = L"about:blank";
  std::vector<std::wstring> pending_loads_;
  UINT64 navigation_id_ = 0;

  void complete_navigation(BOOL success, COREWEBVIEW2_WEB_ERROR_STATUS status, UINT64 id) {
    auto done = make<NavigationCompletedArgs>(success, status, id);
    navigation_completed.raise(static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2NavigationCompletedEventArgs*>(done.get()));
  }

 public:
  EventSource<ICoreWebView2NavigationStartingEventHandler> navigation_starting{"NavigationStarting"};
  EventSource<ICoreWebView2ContentLoadingEventHandler> content_loading{"ContentLoading"};
  EventSource<ICoreWebView2SourceChangedEventHandler> source_changed{"SourceChanged"};
  EventSource<ICoreWebView2NavigationCompletedEventHandler> navigation_completed{"NavigationCompleted"};
  EventSource<ICoreWebView2PermissionRequestedEventHandler> permission_requested{"PermissionRequested"};
  EventSource<ICoreWebView2ProcessFailedEventHandler> process_failed{"ProcessFailed"};
  EventSource<ICoreWebView2WebMessageReceivedEventHandler> web_message{"WebMessageReceived"};
  EventSource<ICoreWebView2NewWindowRequestedEventHandler> new_window_requested{"NewWindowRequested"};
  EventSource<ICoreWebView2WindowCloseRequestedEventHandler> close_requested{"WindowCloseRequested"};
  EventSource<ICoreWebView2DownloadStartingEventHandler> download_starting{"DownloadStarting"};
};

// --- Controller and environment ----------------------------------------------

class Controller final : public Counted<ICoreWebView2Controller> {
 public:
  explicit Controller(ComPtr<View> view) : Counted("controller", {&IID_ICoreWebView2Controller}), view_(std::move(view)) {}
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** value) override {
    if (closed) return kInvalidState;
    *value = view_.get();
    view_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    if (closed) return S_OK;
    closed = true;
    view_->close();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT value) override {
    if (closed) return kInvalidState;
    bounds = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* value) override {
    *value = bounds;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override {
    if (closed) return kInvalidState;
    visible = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* value) override {
    *value = visible;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    if (closed) return kInvalidState;
    focus_moves.push_back(reason);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return closed ? kInvalidState : S_OK; }
  // The zoom factor is the view's own, 1.0 until set; the engine refuses a
  // factor that is not above 0, and a closed controller refuses every call.
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* value) override {
    if (closed) return kInvalidState;
    *value = zoom_factor;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double value) override {
    if (closed) return kInvalidState;
    if (!(value > 0)) return E_INVALIDARG;
    zoom_factor = value;
    return S_OK;
  }
  KORRID_NOT_DOUBLED(add_ZoomFactorChanged, ICoreWebView2ZoomFactorChangedEventHandler*, EventRegistrationToken*)
  KORRID_NOT_DOUBLED(remove_ZoomFactorChanged, EventRegistrationToken)
  KORRID_NOT_DOUBLED(SetBoundsAndZoomFactor, RECT, double)
  KORRID_NOT_DOUBLED(add_MoveFocusRequested, ICoreWebView2MoveFocusRequestedEventHandler*, EventRegistrationToken*)
  KORRID_NOT_DOUBLED(remove_MoveFocusRequested, EventRegistrationToken)
  KORRID_NOT_DOUBLED(add_GotFocus, ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*)
  KORRID_NOT_DOUBLED(remove_GotFocus, EventRegistrationToken)
  KORRID_NOT_DOUBLED(add_LostFocus, ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*)
  KORRID_NOT_DOUBLED(remove_LostFocus, EventRegistrationToken)
  KORRID_NOT_DOUBLED(add_AcceleratorKeyPressed, ICoreWebView2AcceleratorKeyPressedEventHandler*, EventRegistrationToken*)
  KORRID_NOT_DOUBLED(remove_AcceleratorKeyPressed, EventRegistrationToken)
  KORRID_NOT_DOUBLED(get_ParentWindow, HWND*)
  KORRID_NOT_DOUBLED(put_ParentWindow, HWND)

  View& view() { return *view_.get(); }
  ComPtr<View> view_ptr() const { return view_; }
  bool closed = false;
  RECT bounds{};
  BOOL visible = TRUE;
  double zoom_factor = 1.0;
  std::vector<COREWEBVIEW2_MOVE_FOCUS_REASON> focus_moves;

 protected:
  void drop() override {
    Close();
    view_.reset();
  }

 private:
  ComPtr<View> view_;
};

// The process's environment: each controller it is asked for fails at once
// (`refuse_at_once`) or comes when the test says, with a fresh web view, or
// fails then.
class Environment final : public Counted<ICoreWebView2Environment> {
 public:
  Environment() : Counted("environment", {&IID_ICoreWebView2Environment}) {}
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    if (!handler) return E_POINTER;
    if (!IsWindow(parent)) return E_INVALIDARG;
    if (FAILED(refuse_at_once)) return refuse_at_once;
    asked.push_back(ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::share(handler));
    return S_OK;
  }
  // Answers the oldest request; gives the controller it made, if it did.
  ComPtr<Controller> answer(HRESULT result = S_OK) {
    if (asked.empty()) {
      ADD_FAILURE() << "no controller was asked for";
      return {};
    }
    auto handler = asked.front();
    asked.erase(asked.begin());
    if (FAILED(result)) {
      handler->Invoke(result, nullptr);
      return {};
    }
    auto controller = make<Controller>(make<View>(this));
    controllers.push_back(controller);
    handler->Invoke(S_OK, controller.get());
    return controller;
  }
  // The browser process ended: every web view of the environment is told.
  void browser_process_exited() {
    auto all = controllers;
    for (auto& controller : all)
      if (!controller->closed)
        controller->view().fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED,
                                        COREWEBVIEW2_PROCESS_FAILED_REASON_UNEXPECTED);
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* value) override {
    *value = co_text(L"131.0.2903.40");
    return S_OK;
  }
  KORRID_NOT_DOUBLED(CreateWebResourceResponse, IStream*, int, LPCWSTR, LPCWSTR, ICoreWebView2WebResourceResponse**)
  KORRID_NOT_DOUBLED(add_NewBrowserVersionAvailable, ICoreWebView2NewBrowserVersionAvailableEventHandler*, EventRegistrationToken*)
  KORRID_NOT_DOUBLED(remove_NewBrowserVersionAvailable, EventRegistrationToken)

  std::vector<ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>> asked;
  std::vector<ComPtr<Controller>> controllers;
  HRESULT refuse_at_once = S_OK;

 protected:
  void drop() override {
    asked.clear();
    controllers.clear();
  }
};

inline HRESULT NewWindowArgs::put_NewWindow(ICoreWebView2* view) {
  if (refuse_new_window || !view) return E_INVALIDARG;
  // Documented: the web view handed over has not navigated, and is of the
  // opener's environment.
  auto* given = static_cast<View*>(static_cast<ICoreWebView2_4*>(view));
  if (given->navigated || given->closed) return E_INVALIDARG;
  new_window = ComPtr<ICoreWebView2>::share(view);
  ++new_window_count;
  return S_OK;
}

inline void NewWindowArgs::settle() {
  if (std::exchange(settled, true) || !new_window) return;
  auto* given = static_cast<View*>(static_cast<ICoreWebView2_4*>(new_window.get()));
  given->opened_by_script = true;
  given->load_for_request(facts_.uri.empty() ? L"about:blank" : facts_.uri);
}

// The loader's two functions as the shell calls them: what they answer at
// once, and the environment's completion when the test says.
struct LoaderDouble {
  // GetAvailableCoreWebView2BrowserVersionString: a failure, or none.
  HRESULT version_result = S_OK;
  std::wstring version = L"131.0.2903.40";
  // CreateCoreWebView2EnvironmentWithOptions: a failure at once, or none.
  HRESULT create_result = S_OK;
  ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> request;
  std::optional<std::wstring> language;  // what the options said, when asked
  bool language_null = false;
  int created = 0;

  // Completes the pending request with a new environment or a failure.
  ComPtr<Environment> complete(HRESULT result = S_OK) {
    auto handler = std::move(request);
    request.reset();
    if (!handler) {
      ADD_FAILURE() << "no environment was asked for";
      return {};
    }
    if (FAILED(result)) {
      handler->Invoke(result, nullptr);
      return {};
    }
    auto environment = make<Environment>();
    handler->Invoke(S_OK, environment.get());
    return environment;
  }
  void reset() { *this = LoaderDouble(); }
};

inline LoaderDouble& loader() {
  static LoaderDouble double_;
  return double_;
}

#undef KORRID_NOT_DOUBLED

}  // namespace korrid::test::engine

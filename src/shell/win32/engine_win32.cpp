// The web engine: Microsoft's WebView2 loader, loaded from beside the
// executable at run time so that a missing file is reported as such; one
// environment per process, made for the first window that needs one; one
// controller per window.
#include <windows.h>
#include <shlobj.h>

#include <WebView2.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <vector>

#include "base/trampoline.h"
#include "platform/executable.h"
#include "platform/win32/error_win32.h"
#include "platform/win32/handles_win32.h"
#include "win32/runtime_win32.h"

namespace korrid::shell::win32 {

namespace {

constexpr wchar_t kLoaderName[] = L"WebView2Loader.dll";

using CreateEnvironment = decltype(&CreateCoreWebView2EnvironmentWithOptions);
using GetBrowserVersion = decltype(&GetAvailableCoreWebView2BrowserVersionString);

template <class F>
F loader_function(HMODULE loader, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(loader, name)));
}

LPWSTR co_copy(const std::wstring& text) {
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy) std::wmemcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// The options the environment is made with. The loader reads the target
// version to tell whether the installed runtime serves the interfaces this
// SDK declares.
class EnvironmentOptions final : public Unknown<ICoreWebView2EnvironmentOptions> {
 public:
  EnvironmentOptions() : Unknown(IID_ICoreWebView2EnvironmentOptions) {}

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return get(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    return put(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return get(language_, value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override { return put(language_, value); }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return get(target_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    return put(target_, value);
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (!allow) return E_POINTER;
    *allow = single_sign_on_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override {
    single_sign_on_ = allow;
    return S_OK;
  }

 private:
  // An option never set is null, as the SDK's own options object has it:
  // the engine tells "not set" from "set to nothing".
  static HRESULT get(const std::optional<std::wstring>& field, LPWSTR* value) {
    if (!value) return E_POINTER;
    if (!field) {
      *value = nullptr;
      return S_OK;
    }
    *value = co_copy(*field);
    return *value ? S_OK : E_OUTOFMEMORY;
  }
  static HRESULT put(std::optional<std::wstring>& field, LPCWSTR value) {
    // The engine calls in; only a copy that cannot be made fails.
    return trampoline("an environment option", E_OUTOFMEMORY, [&]() -> HRESULT {
      if (value) field = value;
      else field.reset();
      return S_OK;
    });
  }

  std::optional<std::wstring> arguments_, language_;
  std::optional<std::wstring> target_ = std::wstring(KORRID_WEBVIEW2_TARGET_VERSION);
  BOOL single_sign_on_ = FALSE;
};

// Without one the engine writes beside the executable, which fails where
// that folder is not the user's (Program Files).
Result<std::wstring> user_data_folder(const std::string& application_id) {
  PWSTR raw = nullptr;
  HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &raw);
  platform::win32::CoTaskMemPtr<wchar_t> owned(raw);
  if (FAILED(result) || !raw)
    return std::unexpected(platform::win32::hresult_error("the local application-data folder", result));
  return std::wstring(raw) + L"\\" + wide(application_id);
}

using WindowKey = std::pair<std::string, std::uint64_t>;

void show_engine_failure_dialog(Runtime& runtime, const std::string& why) {
  const std::wstring name = wide(runtime.manifest.display_name);
  const std::wstring text = name + L" cannot show its window: the Microsoft Edge WebView2 Runtime failed "
                                   L"to start.\n\n" +
                            wide(why) +
                            L"\n\nThe runtime may be being updated or repaired; open the window again "
                            L"later, or install the WebView2 Runtime again.";
  ModalScope modal(runtime);
  MessageBoxW(nullptr, text.c_str(), name.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TASKMODAL);
}

// The windows that could get no web view go, as if closed for good, and the
// user is told once for the one failure, however many windows it took: a
// GUI program's standard error is nowhere to be seen. Both happen on a
// later turn of the loop, so that a failure reported while a window is
// being built never takes the window from under its builder.
void fail_windows(Runtime& runtime, std::vector<WindowKey> windows, const std::string& why) {
  post_task(runtime, [weak = runtime.self, windows = std::move(windows), why] {
    auto rt = weak.lock();
    if (!rt || rt->exiting) return;
    bool failed = false;
    for (const auto& [label, serial] : windows) {
      auto* entry = find_window(*rt, label);
      if (!entry || entry->serial != serial) continue;
      std::cerr << "korrid-cloud: window " << label << " has no web view: " << why << "\n";
      failed = true;
      DestroyWindow(entry->hwnd);
    }
    if (failed) show_engine_failure_dialog(*rt, why);
  });
}

void fail_window(Runtime& runtime, const std::string& label, std::uint64_t serial,
                 const std::string& why) {
  fail_windows(runtime, {WindowKey{label, serial}}, why);
}

void create_controller(Runtime& runtime, const std::string& label, std::uint64_t serial) {
  auto* entry = find_window(runtime, label);
  if (!entry || entry->serial != serial || !runtime.engine.environment) return;
  std::weak_ptr<Runtime> weak = runtime.self;
  auto handler = make_callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                               ICoreWebView2Controller*>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, "controller creation",
      [weak, label, serial](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
        auto rt = weak.lock();
        if (!rt || rt->exiting) return S_OK;
        auto* e = find_window(*rt, label);
        if (!e || e->serial != serial) {
          if (controller) controller->Close();
          return S_OK;
        }
        if (FAILED(result) || !controller) {
          if (SUCCEEDED(result)) result = E_POINTER;
          fail_window(*rt, label, serial,
                      platform::win32::hresult_error("CreateCoreWebView2Controller", result).text);
          return S_OK;
        }
        attach_controller(*rt, *e, controller);
        return S_OK;
      });
  HRESULT started = runtime.engine.environment->CreateCoreWebView2Controller(entry->hwnd, handler.get());
  if (FAILED(started))
    fail_window(runtime, label, serial,
                platform::win32::hresult_error("CreateCoreWebView2Controller", started).text);
}

void on_environment(Runtime& runtime, HRESULT result, ICoreWebView2Environment* environment) {
  runtime.engine.creating = false;
  auto waiting = std::move(runtime.engine.waiting);
  runtime.engine.waiting.clear();
  if (FAILED(result) || !environment) {
    if (SUCCEEDED(result)) result = E_POINTER;
    fail_windows(runtime, std::move(waiting),
                 platform::win32::hresult_error("CreateCoreWebView2EnvironmentWithOptions", result).text);
    return;
  }
  runtime.engine.environment = ComPtr<ICoreWebView2Environment>::share(environment);
  for (const auto& [label, serial] : waiting) create_controller(runtime, label, serial);
}

void create_environment(Runtime& runtime) {
  runtime.engine.creating = true;
  auto fail_all = [&](const std::string& why) {
    runtime.engine.creating = false;
    auto waiting = std::move(runtime.engine.waiting);
    runtime.engine.waiting.clear();
    fail_windows(runtime, std::move(waiting), why);
  };
  auto create = loader_function<CreateEnvironment>(runtime.engine.loader,
                                                   "CreateCoreWebView2EnvironmentWithOptions");
  if (!create) return fail_all("the WebView2 loader lacks CreateCoreWebView2EnvironmentWithOptions");
  auto folder = user_data_folder(runtime.manifest.application_id);
  if (!folder) return fail_all(folder.error().text);
  auto options = ComPtr<ICoreWebView2EnvironmentOptions>::adopt(new EnvironmentOptions());
  std::weak_ptr<Runtime> weak = runtime.self;
  auto handler = make_callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                               ICoreWebView2Environment*>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, "environment creation",
      [weak](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
        if (auto rt = weak.lock(); rt && !rt->exiting) on_environment(*rt, result, environment);
        return S_OK;
      });
  // The engine's own environment variables and policies still apply: the
  // application sets no browser folder of its own.
  HRESULT started = create(nullptr, folder->c_str(), options.get(), handler.get());
  if (FAILED(started))
    fail_all(platform::win32::hresult_error("CreateCoreWebView2EnvironmentWithOptions", started).text);
}

}  // namespace

void attach_controller(Runtime& runtime, WindowEntry& entry, ICoreWebView2Controller* controller) {
  entry.controller = ComPtr<ICoreWebView2Controller>::share(controller);
  entry.environment_generation = runtime.engine.generation;
  entry.controller->get_CoreWebView2(entry.view.put());
  if (!entry.view) {
    fail_window(runtime, entry.label, entry.serial, "the controller has no web view");
    return;
  }
  RECT client{};
  GetClientRect(entry.hwnd, &client);
  entry.controller->put_Bounds(client);
  // WebView2 zooms with its own keys; the level the application keeps is
  // where each web view starts.
  entry.controller->put_ZoomFactor(entry.settings.zoom);
  entry.controller->put_IsVisible(IsWindowVisible(entry.hwnd) && !IsIconic(entry.hwnd) ? TRUE : FALSE);
  // The window's WM_SETFOCUS may have come before its web view: typing
  // goes into the page from the start.
  if (GetFocus() == entry.hwnd) entry.controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  // Loads what is pending once the page scripts are in place.
  install_page_hooks(runtime, entry);
}

void replace_web_view(Runtime& runtime, WindowEntry& entry, bool new_environment) {
  // Its browser process gone, an environment makes no more web views: the
  // first window to learn of it makes a new one, which those after it wait
  // for.
  if (new_environment && entry.environment_generation == runtime.engine.generation &&
      runtime.engine.environment) {
    runtime.engine.environment.reset();
    ++runtime.engine.generation;
  }
  if (auto old = std::exchange(entry.controller, nullptr)) old->Close();
  entry.view.reset();
  // A question put to the old page has no answer coming.
  entry.close_asked = false;
  // The new web view was not opened by the page's script, so the engine
  // would refuse that script's window.close(): the window now closes as one
  // that loaded its own page does.
  entry.opened_by_page = false;
  start_web_view(runtime, entry);
}

Result<void> check_engine(Runtime& runtime) {
  if (!runtime.engine.loader) {
    auto exe = platform::executable_path();
    if (!exe) return fail("the program's own folder is unknown: " + exe.error().text);
    auto path = exe->parent_path() / kLoaderName;
    // Only the copy beside the program: a loader found on the search path
    // could be anyone's.
    runtime.engine.loader = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!runtime.engine.loader)
      return std::unexpected(platform::win32::last_error("cannot load " + narrow(path.native())));
  }
  auto version = loader_function<GetBrowserVersion>(runtime.engine.loader,
                                                    "GetAvailableCoreWebView2BrowserVersionString");
  if (!version) return fail("the WebView2 loader lacks GetAvailableCoreWebView2BrowserVersionString");
  CoString installed;
  HRESULT result = version(nullptr, installed.put());
  if (FAILED(result))
    return std::unexpected(platform::win32::hresult_error("the WebView2 Runtime is not installed", result));
  if (installed.empty()) return fail("the WebView2 Runtime is not installed");
  return {};
}

void show_missing_runtime_dialog(Runtime& runtime, const std::string& detail) {
  const std::wstring name = wide(runtime.manifest.display_name);
  std::wstring text;
  if (runtime.engine.loader) {
    text = name + L" needs the Microsoft Edge WebView2 Runtime, which is not installed on this "
                  L"computer.\n\nInstall the WebView2 Runtime from Microsoft, then start " +
           name + L" again.";
  } else {
    text = name + L" cannot start its web engine: " + wide(detail) +
           L"\n\nInstall " + name + L" again.";
  }
  ModalScope modal(runtime);
  MessageBoxW(nullptr, text.c_str(), name.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TASKMODAL);
}

void start_web_view(Runtime& runtime, WindowEntry& entry) {
  if (runtime.engine.environment) {
    create_controller(runtime, entry.label, entry.serial);
    return;
  }
  runtime.engine.waiting.emplace_back(entry.label, entry.serial);
  if (!runtime.engine.creating) create_environment(runtime);
}

}  // namespace korrid::shell::win32

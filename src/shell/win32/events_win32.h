// What the shell does with the engine's events of one window: each takes
// the event's arguments as WebView2 hands them over and answers through
// them, so the mapping to the window's hooks is tested with small stand-ins
// for the arguments where no engine can run.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <functional>
#include <string>
#include <string_view>

#include "shell/window.h"

namespace korrid::shell {

struct Runtime;

// The engine's side of a new-window request, while its event runs.
struct NewWindowRequest::Engine {
  ICoreWebView2NewWindowRequestedEventArgs* args = nullptr;
};

namespace win32 {

// Main-frame navigations, server redirects included (the engine reports
// frames through another event): a refusal is cancelled before any request
// and its `on_refused` runs on a later turn of the loop.
HRESULT on_navigation_starting(Runtime& runtime, const std::string& label,
                               ICoreWebView2NavigationStartingEventArgs* args);

// window.open, target=_blank, ctrl+click: the engine is always told the
// request is handled, so it opens no window of its own and the page's
// window.open() gives null; a window the hook builds for the request
// navigates to the target itself.
HRESULT on_new_window_requested(Runtime& runtime, const std::string& label,
                                ICoreWebView2NewWindowRequestedEventArgs* args);

// A call over the bridge from the window's top document: answered through
// `reply` with a JSON text, or dropped when it carries no call number.
HRESULT on_web_message(Runtime& runtime, const std::string& label,
                       ICoreWebView2WebMessageReceivedEventArgs* args,
                       const std::function<void(const std::wstring& json)>& reply);

// The page's script that the bridge and the services' scripts stand on.
std::wstring page_bridge_script();
// A service's page script, run in the top document alone.
std::wstring top_document_only(std::string_view script);

}  // namespace win32
}  // namespace korrid::shell

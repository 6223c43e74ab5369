// Downloads of a window's web view, carried out as its download hook
// decides, never over a file that is already there.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <string>

namespace korrid::shell {

struct Runtime;
struct WindowEntry;

namespace win32 {

void install_download_handling(Runtime& runtime, WindowEntry& entry);

// A download the engine starts in the window `label`: its UI stays hidden;
// the hook decides; the engine writes to a private partial file in the
// chosen folder, which is moved into place once the operation completes
// and removed when it is interrupted.
HRESULT on_download_starting(Runtime& runtime, const std::string& label,
                             ICoreWebView2DownloadStartingEventArgs* args);

}  // namespace win32
}  // namespace korrid::shell

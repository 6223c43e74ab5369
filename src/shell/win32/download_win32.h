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

// A window closing while downloads it started are under way is hidden
// instead, and closes when the last of them ends: true when it was kept so.
bool keep_for_downloads(Runtime& runtime, WindowEntry& entry);

// What the loop window's download timer does: each download under way
// whose engine says it has ended is finished, whether or not its events
// came.
void check_downloads(Runtime& runtime);

// A download the engine starts in the window `label`: its UI stays hidden;
// the hook decides; the engine writes to a private partial file in the
// chosen folder, which is moved into place once the operation completes
// and removed when it is interrupted.
HRESULT on_download_starting(Runtime& runtime, const std::string& label,
                             ICoreWebView2DownloadStartingEventArgs* args);

}  // namespace win32
}  // namespace korrid::shell

// Downloads of a window's web view, carried out as its download hook
// decides, never over a file that is already there.
#pragma once

namespace korrid::shell {

struct Runtime;
struct WindowEntry;

namespace win32 {

void install_download_handling(Runtime& runtime, WindowEntry& entry);

}  // namespace win32
}  // namespace korrid::shell

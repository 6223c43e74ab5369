#include "brotli.h"

namespace korrid::shell {

// Debian has no Brotli built for mingw-w64. Until the Windows build carries
// a decoder, every lookup of local content answers "not found"; the windows
// load the server address, never the local page.
std::optional<std::string> brotli_decompress(std::string_view) { return std::nullopt; }

}  // namespace korrid::shell

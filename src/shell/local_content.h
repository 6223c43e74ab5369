// How the shell reads the application's local content when it serves it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/app_manifest.h"

namespace korrid::shell {

// The decompressed file, or none when the store lacks the path or its data
// are not a valid Brotli stream.
std::optional<std::string> local_file(const LocalContent& content, std::string_view path);
// What a request for `path` is answered with: the file, else "/index.html".
std::optional<std::string> local_response(const LocalContent& content, std::string_view path);

}  // namespace korrid::shell

#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korrid::shell {

// The data of a complete Brotli stream (RFC 7932), or none when the stream
// is invalid, truncated or followed by anything.
std::optional<std::string> brotli_decompress(std::string_view stream);

}  // namespace korrid::shell

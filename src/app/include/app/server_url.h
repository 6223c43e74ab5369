// The one server whose origin every window is measured against.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "url/url.h"

namespace korrid::app {

// What resolution reads: the environment variable's value (none when unset
// or not valid Unicode) and the per-user config folder (none when it cannot
// be determined).
struct ServerInputs {
  std::optional<std::string> environment_value;
  std::optional<std::filesystem::path> config_folder;
};

// The settings file's value from its raw bytes: the first line without its
// CR LF, trimmed of white space; none for an empty or non-UTF-8 file.
std::optional<std::string> settings_file_value(std::string_view bytes);

// A configured address is used when its scheme is https, or http with the
// host exactly "localhost" or "127.0.0.1". Every other scheme, on any host,
// is refused: a window can show nothing useful from it.
std::optional<url::Url> accept_server_candidate(std::string_view candidate);

struct ServerResolution {
  url::Url server;
  // When a configured value was refused: one line (ending in a line feed)
  // that names it and where it came from, with the password of a URL's
  // userinfo written as "***" and every control character escaped, so it
  // stays one line. None when a value was used or none was configured.
  std::optional<std::string> refusal;
};

// The configured value when it is accepted, else the built-in server.
ServerResolution resolve_server(const ServerInputs& inputs);

url::Url resolve_server_url(const ServerInputs& inputs);

// Reads the real environment and settings file, afresh on every call. A
// refusal is said on standard error once for as long as the same value
// stays refused, not again for every window built meanwhile.
url::Url resolve_server_url();

}  // namespace korrid::app

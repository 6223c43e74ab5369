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

// A configured address is used when it is https, or its host is exactly
// "localhost" or "127.0.0.1" (any scheme).
std::optional<url::Url> accept_server_candidate(std::string_view candidate);

url::Url resolve_server_url(const ServerInputs& inputs);

// Reads the real environment and settings file, afresh on every call.
url::Url resolve_server_url();

}  // namespace korrid::app

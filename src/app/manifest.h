// The built-in, read-only record the shell is built with.
#pragma once

#include <expected>
#include <string_view>

#include "shell/manifest.h"

namespace korrid::app {

// Semantic Versioning 2.0.0: MAJOR.MINOR.PATCH[-PRE][+BUILD], no leading
// zeros in numeric parts.
std::expected<shell::SemVer, std::string> parse_semver(std::string_view text);

// The store of the pages compiled into the executable (ui/).
shell::LocalContent make_local_content();

shell::AppManifest build_app_manifest(shell::LocalContent local_content);

}  // namespace korrid::app

// The built-in, read-only record the shell is built with: what the shell
// reads of the application's fixed settings. The settings nothing reads at
// run time are constants of product.h (version, package facts, installer
// icons); the others are absences of features the shell does not have (no
// content security policy or hashes, no extra headers, no prototype
// freezing, no isolation layer, no file protocol, no global page object, no
// service settings, no fixed engine folder, no windows or tray icon in the
// manifest).
#pragma once

#include "shell/app_manifest.h"

namespace korrid::app {

// The store of the pages compiled into the executable (ui/).
shell::LocalContent make_local_content();

shell::AppManifest build_app_manifest(shell::LocalContent local_content);

}  // namespace korrid::app

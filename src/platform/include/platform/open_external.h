#pragma once

#include <string_view>

#include "base/result.h"

namespace korrid::platform {

// Hands an address to the user's default handler for its scheme (the
// default browser, the mail program). Returns once the hand-off is made;
// it does not wait for the launched program.
Result<void> open_with_default_handler(std::string_view url);

}  // namespace korrid::platform

#include "platform/open_external.h"

#include <gio/gio.h>

#include <string>

namespace korrid::platform {

Result<void> open_with_default_handler(std::string_view url) {
  // The asynchronous form never blocks the caller: inside a sandbox it goes
  // through the desktop portal, which may take a while to answer.
  std::string text(url);
  if (!g_uri_is_valid(text.c_str(), G_URI_FLAGS_NONE, nullptr))
    return fail("not an address the desktop can open: " + text);
  g_app_info_launch_default_for_uri_async(text.c_str(), nullptr, nullptr, nullptr, nullptr);
  return {};
}

}  // namespace korrid::platform

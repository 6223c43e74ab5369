#include "app/login_start.h"

#include <string>

#include "app/product.h"
#include "platform/login_start_entry.h"

namespace korrid::app {

namespace {

platform::LoginStartEntry entry() {
  // A start at login shows no window until it is asked for one.
  return {.display_name = std::string(kDisplayName),
          .application_id = std::string(kApplicationId),
          .arguments = {std::string(kHiddenSwitch)}};
}

}  // namespace

bool is_login_start_enabled() { return platform::login_start_entry_enabled(entry()); }

void set_login_start(bool enabled) { platform::write_login_start_entry(entry(), enabled); }

}  // namespace korrid::app

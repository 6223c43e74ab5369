// The launcher's part on freedesktop systems: the program a launch starts
// takes the single-instance guard or hands over to the running instance
// before anything of the application proper is loaded, and only a launch
// that became the running instance loads it (a module with the toolkit and
// the web engine behind it) and goes on into it, guard held.
#pragma once

#include <string_view>
#include <variant>

#include "base/result.h"
#include "platform/instance_guard.h"

// The guard's descriptors on their way from the launcher into the module:
// plain numbers, so that the two programs share no C++ object.
extern "C" struct KorridClaimedInstance {
  int folder;
  int instance_lock;
  int socket;
};

namespace korrid::platform {

// Takes the guard for `application_id` (held, listening) or hands `self`
// over to the instance that holds it; acquire_instance_guard's first half.
Result<std::variant<InstanceClaim, HandedOver>> claim_instance(std::string_view application_id,
                                                               HandOver self);

// The claim's descriptors leave its owners for the crossing; whoever takes
// them has to adopt them.
KorridClaimedInstance release_instance_claim(InstanceClaim claim);
InstanceClaim adopt_instance_claim(const KorridClaimedInstance& crossing);

// The application proper's entry in its module. It runs the application on
// this thread and does not return unless the application cannot start.
using ApplicationEntry = int (*)(int argc, char** argv, const KorridClaimedInstance* claimed) noexcept;
inline constexpr char kApplicationEntryName[] = "korrid_cloud_application";

// Loads the module from where the build put it beside this program.
Result<ApplicationEntry> load_application_module();

}  // namespace korrid::platform

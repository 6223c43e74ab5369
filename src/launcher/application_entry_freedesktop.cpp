// The application module's one exported symbol: the launcher enters the
// application proper here, holding the single-instance guard.
#include <type_traits>

#include "app/application.h"
#include "platform/command_line.h"
#include "platform/freedesktop/launch.h"

extern "C" [[gnu::visibility("default")]] int korrid_cloud_application(
    int argc, char** argv, const KorridClaimedInstance* claimed) noexcept {
  using namespace korrid;
  static_assert(std::is_same_v<decltype(&korrid_cloud_application), platform::ApplicationEntry>);
  app::run_application(platform::command_line_arguments(argc, argv),
                       platform::adopt_instance_claim(*claimed));
}

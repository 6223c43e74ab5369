// The program a launch starts on freedesktop systems. Every open from the
// launcher while the application runs (after a start at login, every open
// of the day) is a second launch that only hands over and ends, so this
// program takes the single-instance guard or hands over with POSIX calls
// alone, and maps nothing but the C and C++ runtimes: mapping and relocating
// the toolkit and the web engine would cost such a launch almost all of its
// time. Only a launch that became the running instance loads the
// application proper, and goes on into it on this thread, guard held: no
// moment passes in which a second running instance could start.
#include <cstdio>
#include <string>
#include <variant>

#include "app/product.h"
#include "platform/command_line.h"
#include "platform/freedesktop/launch.h"

namespace {

// As the application itself says it, with the same status.
constexpr int kStartFailureStatus = 101;

int fail_start(const std::string& text) {
  std::string line = "error while starting ";
  line.append(korrid::app::kDisplayName).append(": ").append(text).append("\n");
  std::fputs(line.c_str(), stderr);
  return kStartFailureStatus;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace korrid;
  auto claimed = platform::claim_instance(
      app::kApplicationId, platform::this_launch(platform::command_line_arguments(argc, argv)));
  if (!claimed) return fail_start(claimed.error().text);
  // Taken or not, the running instance has the launch, which ends here.
  if (std::holds_alternative<platform::HandedOver>(*claimed)) return 0;

  auto enter = platform::load_application_module();
  if (!enter) return fail_start(enter.error().text);
  const KorridClaimedInstance crossing =
      platform::release_instance_claim(std::get<platform::InstanceClaim>(std::move(*claimed)));
  return (*enter)(argc, argv, &crossing);
}

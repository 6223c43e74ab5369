#include "app/rendering.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/environment.h"

namespace korrid::app {

namespace {

// Kernel drivers that offer a render node but no rendering behind it: Mesa
// falls back to llvmpipe on them.
constexpr std::array<std::string_view, 2> kDriversWithoutRendering = {"vgem", "vkms"};

// Mesa's Gallium drivers that run on the CPU.
constexpr std::array<std::string_view, 3> kSoftwareGalliumDrivers = {"llvmpipe", "softpipe",
                                                                     "swrast"};

// Mesa reads LIBGL_ALWAYS_SOFTWARE as a boolean: 1, true, y or yes; anything
// else leaves the GPU in use.
bool mesa_true(std::string_view value) {
  return value == "1" || value == "true" || value == "y" || value == "yes";
}

bool renders_in_software(const RenderingFacts& facts) {
  if (facts.libgl_always_software && mesa_true(*facts.libgl_always_software)) return true;
  if (facts.gallium_driver &&
      std::ranges::find(kSoftwareGalliumDrivers, *facts.gallium_driver) !=
          kSoftwareGalliumDrivers.end())
    return true;
  if (!facts.render_nodes) return false;
  // One usable node with a real driver is a GPU; a driver we cannot name is
  // given the benefit of the doubt.
  return std::ranges::none_of(*facts.render_nodes, [](const platform::RenderNode& node) {
    return node.usable && std::ranges::find(kDriversWithoutRendering, node.driver) ==
                              kDriversWithoutRendering.end();
  });
}

}  // namespace

RenderingChoice choose_rendering(const RenderingFacts& facts) {
  using shell::Compositing;
  RenderingChoice choice;
  if (facts.gpu_choice == "on") return {Compositing::EngineDefault, std::nullopt};
  if (facts.gpu_choice == "off") return {Compositing::Off, std::nullopt};
  if (facts.gpu_choice && !facts.gpu_choice->empty() && *facts.gpu_choice != "auto")
    choice.warning = std::string(kGpuEnvironmentVariable) + " is \"" + *facts.gpu_choice +
                     "\", which is not auto, on or off; choosing for this machine";
  choice.compositing = renders_in_software(facts) ? Compositing::Off : Compositing::EngineDefault;
  return choice;
}

RenderingFacts machine_rendering_facts() {
  return {.gpu_choice = platform::environment_variable(kGpuEnvironmentVariable),
          .libgl_always_software = platform::environment_variable("LIBGL_ALWAYS_SOFTWARE"),
          .gallium_driver = platform::environment_variable("GALLIUM_DRIVER"),
          .render_nodes = platform::render_nodes()};
}

}  // namespace korrid::app

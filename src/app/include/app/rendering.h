// Whether the web views composite with the GPU: decided once at start from
// facts about the machine, so that a machine without a GPU does not pay for
// compositing that Mesa would carry out on the CPU.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/graphics.h"
#include "shell/app.h"

namespace korrid::app {

inline constexpr std::string_view kGpuEnvironmentVariable = "KORRID_CLOUD_GPU";

struct RenderingFacts {
  std::optional<std::string> gpu_choice = std::nullopt;             // KORRID_CLOUD_GPU
  std::optional<std::string> libgl_always_software = std::nullopt;  // Mesa's
  std::optional<std::string> gallium_driver = std::nullopt;         // Mesa's
  // None where the platform's engine chooses for itself.
  std::optional<std::vector<platform::RenderNode>> render_nodes = std::nullopt;
};

struct RenderingChoice {
  shell::Compositing compositing = shell::Compositing::EngineDefault;
  // Set when KORRID_CLOUD_GPU holds something other than auto, on or off.
  std::optional<std::string> warning;
  friend bool operator==(const RenderingChoice&, const RenderingChoice&) = default;
};

RenderingChoice choose_rendering(const RenderingFacts& facts);

// The facts of this machine and this process's environment.
RenderingFacts machine_rendering_facts();

}  // namespace korrid::app

// The render-node listing with its two folders as arguments, so that a
// made-up machine can be described in a test.
#pragma once

#include <filesystem>
#include <vector>

#include "platform/graphics.h"

namespace korrid::platform {

// Every renderD* entry of `dev_dri` (normally /dev/dri), in name order, with
// the driver that `sys_class_drm` (normally /sys/class/drm) names for it.
std::vector<RenderNode> render_nodes_in(const std::filesystem::path& dev_dri,
                                        const std::filesystem::path& sys_class_drm);

}  // namespace korrid::platform

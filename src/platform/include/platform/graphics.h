// What the machine offers the web engine for drawing, found without
// creating a GL context: a context costs tens of milliseconds at start-up,
// which is what knowing this is meant to save.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace korrid::platform {

// A GPU render node, such as /dev/dri/renderD128.
struct RenderNode {
  std::string name;    // "renderD128"
  std::string driver;  // the kernel driver bound to its device ("i915", "amdgpu"), "" if unknown
  bool usable = false;  // this process may open it for reading and writing
};

// The render nodes this process can see, or none where the platform's web
// engine picks its rendering itself and nothing is to be decided here.
std::optional<std::vector<RenderNode>> render_nodes();

}  // namespace korrid::platform

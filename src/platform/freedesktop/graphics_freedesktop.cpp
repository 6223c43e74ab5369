#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "platform/graphics.h"
#include "freedesktop/render_nodes.h"

namespace korrid::platform {

std::vector<RenderNode> render_nodes_in(const std::filesystem::path& dev_dri,
                                        const std::filesystem::path& sys_class_drm) {
  std::vector<RenderNode> nodes;
  std::error_code error;
  // No /dev/dri at all is the common case on virtual machines and in
  // containers that were given no GPU; it is an empty list, not a failure.
  for (const auto& entry : std::filesystem::directory_iterator(dev_dri, error)) {
    std::string name = entry.path().filename().string();
    if (!name.starts_with("renderD")) continue;
    RenderNode node{.name = name, .driver = {}, .usable = false};
    // The driver is the name of the link the kernel keeps from the node's
    // device to its driver; reading it opens no device.
    std::error_code link_error;
    auto driver = std::filesystem::read_symlink(sys_class_drm / name / "device" / "driver", link_error);
    if (!link_error) node.driver = driver.filename().string();
    // A node the user may not open (not in the render group, a sandbox that
    // hides it) leaves Mesa to render in software, exactly as no node does.
    node.usable = access(entry.path().c_str(), R_OK | W_OK) == 0;
    nodes.push_back(std::move(node));
  }
  std::ranges::sort(nodes, {}, &RenderNode::name);
  return nodes;
}

std::optional<std::vector<RenderNode>> render_nodes() {
  return render_nodes_in("/dev/dri", "/sys/class/drm");
}

}  // namespace korrid::platform

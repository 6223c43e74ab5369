#include "platform/graphics.h"

namespace korrid::platform {

// WebView2 chooses between GPU and software rendering on its own, from the
// adapters DirectX reports, and has no setting for it in our hands.
std::optional<std::vector<RenderNode>> render_nodes() { return std::nullopt; }

}  // namespace korrid::platform

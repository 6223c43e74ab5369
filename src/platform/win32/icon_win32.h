#pragma once

#include <windows.h>

#include "base/result.h"
#include "platform/image.h"

namespace korrid::platform::win32 {

// Icon resource `id` of `module` at `width` x `height` (the system picks the
// image of the group that fits and scales it when none does), as RGBA rows.
// Icons without an alpha channel take their transparency from the mask.
Result<Image> load_icon_resource(HMODULE module, int id, int width, int height);

// The converted pixels of an icon handle; the handle stays the caller's.
Result<Image> icon_image(HICON icon);

}  // namespace korrid::platform::win32

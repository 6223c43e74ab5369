#include "shell/win32/runtime_win32.h"
#include "shell/window.h"

namespace korrid::shell {

namespace {
Result<void> not_built() { return fail(std::string(win32::kNotBuilt)); }
}  // namespace

Result<void> Window::show() { return not_built(); }
Result<void> Window::hide() { return not_built(); }
Result<void> Window::unminimize() { return not_built(); }
Result<void> Window::set_focus() { return not_built(); }
Result<void> Window::navigate(const url::Url&) { return not_built(); }
Result<bool> Window::is_visible() const { return fail(std::string(win32::kNotBuilt)); }
Result<bool> Window::is_minimized() const { return fail(std::string(win32::kNotBuilt)); }

Result<Window> WindowBuilder::build() { return fail(std::string(win32::kNotBuilt)); }

}  // namespace korrid::shell

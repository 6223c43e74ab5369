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

WindowBuilder::WindowBuilder(AppHandle app, std::string label, url::Url external_url)
    : app_(std::move(app)) {
  settings_.label = std::move(label);
  settings_.url = std::move(external_url);
}

WindowBuilder& WindowBuilder::title(std::string title) {
  settings_.title = std::move(title);
  return *this;
}

WindowBuilder& WindowBuilder::inner_size(double width, double height) {
  settings_.width = width;
  settings_.height = height;
  return *this;
}

WindowBuilder& WindowBuilder::min_inner_size(double width, double height) {
  settings_.min_size = std::pair(width, height);
  return *this;
}

WindowBuilder& WindowBuilder::visible(bool visible) {
  settings_.visible = visible;
  return *this;
}

WindowBuilder& WindowBuilder::drag_drop_handler(bool enabled) {
  settings_.drag_drop_handler = enabled;
  return *this;
}

WindowBuilder& WindowBuilder::on_navigation(NavigationHook hook) {
  settings_.on_navigation = std::move(hook);
  return *this;
}

WindowBuilder& WindowBuilder::on_new_window(NewWindowHook hook) {
  settings_.on_new_window = std::move(hook);
  return *this;
}

WindowBuilder& WindowBuilder::on_download(DownloadHook hook) {
  settings_.on_download = std::move(hook);
  return *this;
}

Result<Window> WindowBuilder::build() { return fail(std::string(win32::kNotBuilt)); }

}  // namespace korrid::shell

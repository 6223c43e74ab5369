// The builders only gather settings; each backend's build() carries them
// out, so these are the same for every toolkit.
#include "shell/app.h"
#include "shell/tray_icon.h"
#include "shell/window.h"
#include "run_loop.h"

namespace korrid::shell {

AppBuilder::AppBuilder() = default;

AppParts AppBuilder::parts(AppManifest manifest) && {
  AppParts parts;
  parts.manifest = std::move(manifest);
  parts.services = std::move(services_);
  parts.setup = std::move(setup_);
  parts.window_event_handler = std::move(window_event_handler_);
  parts.compositing = compositing_;
  return parts;
}

AppBuilder& AppBuilder::service(std::unique_ptr<Service> service) {
  services_.push_back(std::move(service));
  return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

AppBuilder& AppBuilder::on_window_event(WindowEventHandler handler) {
  window_event_handler_ = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::compositing(Compositing compositing) {
  compositing_ = compositing;
  return *this;
}

WindowBuilder::WindowBuilder(AppHandle app, std::string label, url::Url external_url)
    : app_(std::move(app)),
      settings_{.label = std::move(label),
                .url = std::move(external_url),
                .title = {},
                .min_size = {},
                .activation_token = {},
                .on_navigation = {},
                .on_new_window = {},
                .on_download = {},
                .on_web_process_ended = {},
                .on_load_failed = {},
                .on_download_progress = {},
                .shortcuts = {}} {}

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
  settings_.min_size = {width, height};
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
WindowBuilder& WindowBuilder::on_web_process_ended(WebProcessHook hook) {
  settings_.on_web_process_ended = std::move(hook);
  return *this;
}
WindowBuilder& WindowBuilder::on_load_failed(LoadFailedHook hook) {
  settings_.on_load_failed = std::move(hook);
  return *this;
}
WindowBuilder& WindowBuilder::opened_for(const NewWindowRequest& request) {
  settings_.request = &request.engine();
  return *this;
}
WindowBuilder& WindowBuilder::activation_token(std::string token) {
  settings_.activation_token = std::move(token);
  return *this;
}
WindowBuilder& WindowBuilder::on_download_progress(DownloadProgressHook hook) {
  settings_.on_download_progress = std::move(hook);
  return *this;
}
WindowBuilder& WindowBuilder::shortcut(std::string accelerator,
                                       std::function<void(AppHandle&)> action) {
  settings_.shortcuts.emplace_back(std::move(accelerator), std::move(action));
  return *this;
}

TrayIconBuilder& TrayIconBuilder::icon(std::vector<Image> sizes) {
  icon_ = std::move(sizes);
  return *this;
}
TrayIconBuilder& TrayIconBuilder::tooltip(std::string text) {
  tooltip_ = std::move(text);
  return *this;
}
TrayIconBuilder& TrayIconBuilder::menu(Menu menu) {
  menu_ = std::move(menu);
  return *this;
}
TrayIconBuilder& TrayIconBuilder::on_menu_event(MenuEventHandler handler) {
  handler_ = std::move(handler);
  return *this;
}
TrayIconBuilder& TrayIconBuilder::secondary_activation(std::string item_id) {
  secondary_item_ = std::move(item_id);
  return *this;
}
TrayIconBuilder& TrayIconBuilder::on_host_change(TrayHostHandler handler) {
  host_handler_ = std::move(handler);
  return *this;
}

}  // namespace korrid::shell

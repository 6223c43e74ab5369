// The builders only gather settings; each backend's build() carries them
// out, so these are the same for every toolkit.
#include "shell/app.h"
#include "shell/tray_icon.h"
#include "shell/window.h"
#include "access.h"
#include "run_loop.h"
#include "window_settings.h"

#include <utility>

namespace korrid::shell {

namespace {

// What every setter of a builder does: keep the value, hand the builder back
// for the next call of the chain.
template <class Builder, class Field, class Value>
Builder& with(Builder& builder, Field& field, Value&& value) {
  // A second call of the same setter replaces the value of the first, so nothing accumulates,
  // unlike AppBuilder::service.
  field = std::forward<Value>(value);
  return builder;
}

}  // namespace

AppBuilder::AppBuilder() = default;

// Moves the services, setup hook and window-event handler out of the builder, which is spent
// afterwards, and pairs them with the manifest.
AppParts Access::parts(AppBuilder&& builder, AppManifest manifest) {
  AppParts parts;
  parts.manifest = std::move(manifest);
  parts.services = std::move(builder.services_);
  parts.setup = std::move(builder.setup_);
  parts.window_event_handler = std::move(builder.window_event_handler_);
  // Compositing is copied, being a plain value, while everything else here is moved.
  parts.compositing = builder.compositing_;
  return parts;
}

// The one setter that adds instead of replacing: each call appends, and AppBuilder::build
// initialises the services in this order, so one that must act before the display is opened, such
// as a single-instance guard, has to be added first.
AppBuilder& AppBuilder::service(std::unique_ptr<Service> service) {
  services_.push_back(std::move(service));
  return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
  return with(*this, setup_, std::move(hook));
}

AppBuilder& AppBuilder::on_window_event(WindowEventHandler handler) {
  return with(*this, window_event_handler_, std::move(handler));
}

AppBuilder& AppBuilder::compositing(Compositing compositing) {
  return with(*this, compositing_, compositing);
}

// Every setting lives in one heap-allocated Settings, so moving the builder moves one pointer; the
// label and URL come from the caller, zoom starts at 1.0, the unscaled level, and the other fields
// named here start default-constructed.
WindowBuilder::WindowBuilder(AppHandle app, std::string label, url::Url external_url)
    : app_(std::move(app)),
      settings_(std::make_unique<Settings>(Settings{.label = std::move(label),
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
                                                    .on_quit_shortcut = {},
                                                    .placement = {},
                                                    .on_placement_changed = {},
                                                    .find_bar = {},
                                                    .on_print = {},
                                                    .spell_checking = {},
                                                    .zoom = 1.0,
                                                    .on_zoom_key = {}})) {}
WindowBuilder::WindowBuilder(WindowBuilder&&) noexcept = default;
WindowBuilder& WindowBuilder::operator=(WindowBuilder&&) noexcept = default;
WindowBuilder::~WindowBuilder() = default;

WindowBuilder& WindowBuilder::title(std::string title) {
  return with(*this, settings_->title, std::move(title));
}
// Both dimensions are stored: the width directly, the height through with(), which also hands the
// builder back.
WindowBuilder& WindowBuilder::inner_size(double width, double height) {
  settings_->width = width;
  return with(*this, settings_->height, height);
}
// Stored as one pair in min_size, replacing any earlier minimum.
WindowBuilder& WindowBuilder::min_inner_size(double width, double height) {
  settings_->min_size = {width, height};
  return *this;
}
// Fields not named in the constructor, such as visible, drag_drop_handler and the size, keep the
// defaults Settings gives them until these calls.
WindowBuilder& WindowBuilder::visible(bool visible) {
  return with(*this, settings_->visible, visible);
}
WindowBuilder& WindowBuilder::drag_drop_handler(bool enabled) {
  return with(*this, settings_->drag_drop_handler, enabled);
}
WindowBuilder& WindowBuilder::on_navigation(NavigationHook hook) {
  return with(*this, settings_->on_navigation, std::move(hook));
}
WindowBuilder& WindowBuilder::on_new_window(NewWindowHook hook) {
  return with(*this, settings_->on_new_window, std::move(hook));
}
WindowBuilder& WindowBuilder::on_download(DownloadHook hook) {
  return with(*this, settings_->on_download, std::move(hook));
}
WindowBuilder& WindowBuilder::on_web_process_ended(WebProcessHook hook) {
  return with(*this, settings_->on_web_process_ended, std::move(hook));
}
WindowBuilder& WindowBuilder::on_load_failed(LoadFailedHook hook) {
  return with(*this, settings_->on_load_failed, std::move(hook));
}
// Keeps only the address of the engine object that Access::engine finds in the request, not a copy
// of it.
WindowBuilder& WindowBuilder::opened_for(const NewWindowRequest& request) {
  settings_->request = &Access::engine(request);
  return *this;
}
WindowBuilder& WindowBuilder::activation_token(std::string token) {
  settings_->activation_token = std::move(token);
  return *this;
}
WindowBuilder& WindowBuilder::on_download_progress(DownloadProgressHook hook) {
  return with(*this, settings_->on_download_progress, std::move(hook));
}
// The action is stored as on_quit_shortcut and receives the application handle, not the window.
WindowBuilder& WindowBuilder::quit_shortcut(std::function<void(AppHandle&)> action) {
  return with(*this, settings_->on_quit_shortcut, std::move(action));
}
// Replaces the starting level of 1.0; the value is stored as given, unchecked.
WindowBuilder& WindowBuilder::zoom(double level) { return with(*this, settings_->zoom, level); }
WindowBuilder& WindowBuilder::on_zoom_key(ZoomKeyHook hook) {
  return with(*this, settings_->on_zoom_key, std::move(hook));
}

WindowBuilder& WindowBuilder::placement(WindowPlacement placement) {
  return with(*this, settings_->placement, placement);
}
WindowBuilder& WindowBuilder::on_placement_changed(PlacementHook hook) {
  return with(*this, settings_->on_placement_changed, std::move(hook));
}

WindowBuilder& WindowBuilder::find_bar(FindBarText text) {
  return with(*this, settings_->find_bar, std::move(text));
}

WindowBuilder& WindowBuilder::on_print(PrintHook hook) {
  return with(*this, settings_->on_print, std::move(hook));
}

WindowBuilder& WindowBuilder::spell_checking(SpellChecking languages) {
  return with(*this, settings_->spell_checking, std::move(languages));
}

// The icon is a list of images that replaces any list set before; an empty vector is stored as it
// is.
TrayIconBuilder& TrayIconBuilder::icon(std::vector<Image> sizes) {
  return with(*this, icon_, std::move(sizes));
}
TrayIconBuilder& TrayIconBuilder::tooltip(std::string text) {
  return with(*this, tooltip_, std::move(text));
}
TrayIconBuilder& TrayIconBuilder::menu(Menu menu) {
  return with(*this, menu_, std::move(menu));
}
TrayIconBuilder& TrayIconBuilder::on_menu_event(MenuEventHandler handler) {
  return with(*this, handler_, std::move(handler));
}
// Only the item id is kept, apart from the menu, so the two may be set in either order; nothing
// here checks that the menu holds that id.
TrayIconBuilder& TrayIconBuilder::secondary_activation(std::string item_id) {
  return with(*this, secondary_item_, std::move(item_id));
}
TrayIconBuilder& TrayIconBuilder::on_host_change(TrayHostHandler handler) {
  return with(*this, host_handler_, std::move(handler));
}

}  // namespace korrid::shell

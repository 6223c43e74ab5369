// Menus and the tray icon. The shell owns them once built.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "shell/app.h"

namespace korrid::shell {

struct MenuItemState;  // the backend's item, shared by the menu and handlers

// What the application holds of an entry of a menu: the backend's item,
// shared with the menu it goes into.
class MenuItemHandle {
 protected:
  friend struct Access;
  explicit MenuItemHandle(std::shared_ptr<MenuItemState> s) : state_(std::move(s)) {}
  std::shared_ptr<MenuItemState> state_;
};

class MenuItem : public MenuItemHandle {
 public:
  static Result<MenuItem> create(AppHandle& app, std::string id, std::string text, bool enabled);

 private:
  using MenuItemHandle::MenuItemHandle;
};

class CheckMenuItem : public MenuItemHandle {
 public:
  static Result<CheckMenuItem> create(AppHandle& app, std::string id, std::string text,
                                      bool enabled, bool checked);
  Result<void> set_checked(bool checked);

 private:
  using MenuItemHandle::MenuItemHandle;
};

class Separator : public MenuItemHandle {
 public:
  static Result<Separator> create(AppHandle& app);

 private:
  using MenuItemHandle::MenuItemHandle;
};

using MenuEntry = std::variant<MenuItem, CheckMenuItem, Separator>;

struct MenuState;

class Menu {
 public:
  static Result<Menu> create(AppHandle& app, std::vector<MenuEntry> entries);

 private:
  friend struct Access;
  explicit Menu(std::shared_ptr<MenuState> s) : state_(std::move(s)) {}
  std::shared_ptr<MenuState> state_;
};

struct MenuEvent {
  std::string id;  // of the clicked item
};

using MenuEventHandler = std::function<void(AppHandle&, const MenuEvent&)>;
// Told whether a tray host is there to show the icon: once as soon as that
// is known, then at every change.
using TrayHostHandler = std::function<void(AppHandle&, bool present)>;

class TrayIconBuilder {
 public:
  explicit TrayIconBuilder(std::string id) : id_(std::move(id)) {}
  TrayIconBuilder& icon(std::vector<Image> sizes);
  TrayIconBuilder& tooltip(std::string text);
  TrayIconBuilder& menu(Menu menu);
  TrayIconBuilder& on_menu_event(MenuEventHandler handler);
  // The menu item that the icon's secondary activation (a middle click in
  // most tray hosts) stands for: a host that cannot show menus still
  // reaches it. It is reported to the menu-event handler as a click on it.
  TrayIconBuilder& secondary_activation(std::string item_id);
  TrayIconBuilder& on_host_change(TrayHostHandler handler);
  // The shell keeps the tray icon until the process ends. Errors read
  // "tray icon error: <cause>" or "menu error: <cause>".
  Result<void> build(AppHandle& app) &&;

 private:
  std::string id_;
  std::vector<Image> icon_;
  std::string tooltip_;
  std::optional<Menu> menu_;
  MenuEventHandler handler_;
  std::optional<std::string> secondary_item_;
  TrayHostHandler host_handler_;
};

// Whether a tray icon of the application is where the user can reach it: one
// was built and a tray host is present to show it. While the host's presence
// is still being found out, just after the build, it counts as present.
bool tray_icon_reachable(const AppHandle& app);

// The shell's error texts, as the application reports them.
inline std::string asset_not_found(std::string_view asset) {
  return "asset not found: " + std::string(asset);
}

}  // namespace korrid::shell

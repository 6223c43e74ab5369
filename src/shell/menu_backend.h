// What a backend provides for the menus of shell/tray_icon.h: the native items
// and menus. The rules of building them (an item in one menu only, the
// handle types the application holds) are shell/menu.cpp's, once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/tray_icon.h"

namespace korrid::shell {

enum class MenuItemKind { Plain, Check, Separator };

// A native item, not yet in any menu. Errors read "menu error: <cause>".
Result<std::shared_ptr<MenuItemState>> make_menu_item(MenuItemKind kind, std::string id,
                                                      const std::string& text, bool enabled,
                                                      bool checked);
// Whether the item already belongs to a menu.
bool menu_item_placed(const MenuItemState& item);
// A native menu of `items`, in order, which then belong to it.
Result<std::shared_ptr<MenuState>> make_menu(std::vector<std::shared_ptr<MenuItemState>> items);

}  // namespace korrid::shell

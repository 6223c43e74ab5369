/*
 * Builds the application's menu handles on top of the backend's native items. Each create call
 * asks the menu backend for a native item or menu, wraps it in its handle type, and passes any
 * backend error through unchanged. Menu::create also holds the rule that an item belongs to one
 * menu at most.
 */
#include <algorithm>
#include <utility>
#include <variant>

#include "shell/tray_icon.h"
#include "access.h"
#include "menu_backend.h"

namespace korrid::shell {

Result<MenuItem> MenuItem::create(AppHandle&, std::string id, std::string text, bool enabled) {
  auto item = make_menu_item(MenuItemKind::Plain, std::move(id), text, enabled, false);
  if (!item) return std::unexpected(item.error());
  return MenuItem(std::move(*item));
}

Result<CheckMenuItem> CheckMenuItem::create(AppHandle&, std::string id, std::string text,
                                            bool enabled, bool checked) {
  auto item = make_menu_item(MenuItemKind::Check, std::move(id), text, enabled, checked);
  if (!item) return std::unexpected(item.error());
  return CheckMenuItem(std::move(*item));
}

Result<Separator> Separator::create(AppHandle&) {
  // A separator is given no id and no text, and it is always enabled and unchecked.
  auto item = make_menu_item(MenuItemKind::Separator, {}, {}, true, false);
  if (!item) return std::unexpected(item.error());
  return Separator(std::move(*item));
}

Result<Menu> Menu::create(AppHandle&, std::vector<MenuEntry> entries) {
  std::vector<std::shared_ptr<MenuItemState>> items;
  for (const auto& entry : entries) {
    // Whatever handle type an entry holds, Access yields its shared item state.
    auto item = std::visit([](const auto& e) { return Access::state(e); }, entry);
    // Rejects an entry with no state, or an item already placed in a menu, or the same item listed
    // twice. For example, [a, b, a] fails at the third entry, before any native menu is made.
    if (!item || menu_item_placed(*item) || std::find(items.begin(), items.end(), item) != items.end())
      return fail("menu error: an item can be in one menu only");
    items.push_back(std::move(item));
  }
  auto menu = make_menu(std::move(items));
  if (!menu) return std::unexpected(menu.error());
  return Menu(std::move(*menu));
}

}  // namespace korrid::shell

/*
 * Carries out the shell's menu and tray calls on Windows by refusing them: each factory, the
 * check-state calls and TrayIconBuilder::build return a failure naming win32::kNotBuilt, and
 * tray_icon_reachable answers false.
 */
#include "shell/tray.h"
#include "shell/win32/runtime_win32.h"

namespace korrid::shell {

// What a menu item would hold; nothing makes one until the shell exists.
struct MenuItemState {
  std::string id;
};

struct MenuState {};

namespace {
// Menu failures share this text; the tray icon's failure builds its own with a different prefix.
std::string menu_error() { return "menu error: " + std::string(win32::kNotBuilt); }
}  // namespace

Result<MenuItem> MenuItem::create(AppHandle&, std::string, std::string, bool,
                                  std::optional<std::string>) {
  return fail(menu_error());
}

// Reads the id from the item's shared state, whose only field is that id.
const std::string& MenuItem::id() const { return state_->id; }

Result<CheckMenuItem> CheckMenuItem::create(AppHandle&, std::string, std::string, bool, bool,
                                            std::optional<std::string>) {
  return fail(menu_error());
}

const std::string& CheckMenuItem::id() const { return state_->id; }

Result<void> CheckMenuItem::set_checked(bool) { return fail(menu_error()); }

Result<bool> CheckMenuItem::is_checked() const { return fail(menu_error()); }

Result<Separator> Separator::create(AppHandle&) { return fail(menu_error()); }

Result<Menu> Menu::create(AppHandle&, std::vector<MenuEntry>) { return fail(menu_error()); }

bool tray_icon_reachable(const AppHandle&) { return false; }

Result<void> TrayIconBuilder::build(AppHandle&) && {
  return fail("tray icon error: " + std::string(win32::kNotBuilt));
}

}  // namespace korrid::shell

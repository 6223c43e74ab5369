#include "app/tray_menu.h"

#include <iostream>
#include <string>

#include "app/lifecycle.h"
#include "app/login_start.h"
#include "app/product.h"
#include "app/window_setup.h"

namespace korrid::app {

namespace {

constexpr std::string_view kOpenId = "open";
constexpr std::string_view kLoginId = "login";
constexpr std::string_view kQuitId = "quit";
constexpr std::string_view kTrayId = "main";

Result<void> try_build_tray(shell::AppHandle& app) {
  auto open = shell::MenuItem::create(app, std::string(kOpenId),
                                      "Open " + std::string(kDisplayName), true);
  if (!open) return std::unexpected(open.error());
  auto login = shell::CheckMenuItem::create(app, std::string(kLoginId), "Start at login", true,
                                            is_login_start_enabled());
  if (!login) return std::unexpected(login.error());
  auto quit = shell::MenuItem::create(app, std::string(kQuitId), "Quit", true);
  if (!quit) return std::unexpected(quit.error());
  auto separator = shell::Separator::create(app);
  if (!separator) return std::unexpected(separator.error());
  auto menu = shell::Menu::create(app, {*open, *login, *separator, *quit});
  if (!menu) return std::unexpected(menu.error());

  const auto& icon = app.manifest().default_window_icon;
  if (!icon) return fail(shell::asset_not_found("icon"));

  shell::TrayIconBuilder tray{std::string(kTrayId)};
  tray.icon(*icon)
      .tooltip(std::string(kDisplayName))
      .menu(std::move(*menu))
      // Hosts without menus (swaybar) still bring the window back.
      .secondary_activation(std::string(kOpenId))
      .on_host_change([said = false](shell::AppHandle&, bool present) mutable {
        if (present || said) return;
        said = true;
        std::cerr << "no tray host: this desktop shows no tray icons, so closing the main "
                     "window quits "
                  << kDisplayName << "\n";
      })
      .on_menu_event([login_item = *login](shell::AppHandle& handle,
                                           const shell::MenuEvent& event) mutable {
        on_tray_menu_event(handle, event, login_item);
      });
  return std::move(tray).build(app);
}

}  // namespace

void build_tray(shell::AppHandle& app) {
  if (auto built = try_build_tray(app); !built)
    std::cerr << "no tray icon: " << built.error().text << "\n";
}

void on_tray_menu_event(const TrayMenuTarget& target, const shell::MenuEvent& event) {
  if (event.id == kOpenId) {
    target.show_main_window();
  } else if (event.id == kQuitId) {
    target.quit();
  } else if (event.id == kLoginId) {
    // The entry as it is now decides, not the mark: the toolkit may have
    // flipped the mark already, and another program may have changed the
    // entry since the menu was built.
    // The mark then shows the entry as it is after the write: a write
    // that failed leaves it as it was, and so does the mark.
    set_login_start(!is_login_start_enabled());
    target.set_login_checked(is_login_start_enabled());
  }
}

void on_tray_menu_event(shell::AppHandle& app, const shell::MenuEvent& event,
                        shell::CheckMenuItem& login_item) {
  on_tray_menu_event(
      TrayMenuTarget{
          .show_main_window = [&] { show_main_window(app); },
          .quit = [&] { quit(app); },
          .set_login_checked = [&](bool checked) { (void)login_item.set_checked(checked); },
      },
      event);
}

}  // namespace korrid::app

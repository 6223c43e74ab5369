#include "app/window_setup.h"

#include <iostream>
#include <string>

#include "app/download_progress.h"
#include "app/lifecycle.h"
#include "app/origin_policy.h"
#include "app/page_recovery.h"
#include "app/product.h"
#include "app/saved_downloads.h"
#include "app/server_url.h"
#include "app/spell_languages.h"
#include "app/window_placement.h"
#include "app/zoom.h"
#include "shell/window.h"

namespace korrid::app {

namespace {

shell::FindBarText find_bar_text() {
  return {.placeholder = "Find in page",
          .matches = [](unsigned count) -> std::string {
            if (count == 0) return "No matches";
            if (count == 1) return "1 match";
            return std::to_string(count) + " matches";
          },
          .previous = "Previous match (Shift+Enter)",
          .next = "Next match (Enter)"};
}

Result<void> build_app_window(shell::AppHandle& app, std::string_view label, url::Url url,
                              const shell::NewWindowRequest* request, std::string activation_token) {
  // The hooks measure against the server as resolved now; the window loads
  // `url`, which for a page-opened window is another address of that server.
  url::Url server = resolve_server_url();
  shell::WindowBuilder builder(app, std::string(label), std::move(url));
  if (request) builder.opened_for(*request);
  if (!activation_token.empty()) builder.activation_token(std::move(activation_token));
  // Only the main window comes back every day; a window the page opens is
  // placed by the system, as a browser's popup is.
  if (label == kMainWindow) {
    if (auto file = placement_file()) {
      if (auto saved = load_placement(*file, shell::monitor_areas(app), std::cerr))
        builder.placement(*saved);
      builder.on_placement_changed(placement_keeper(*file));
    }
  }
  auto built = builder.title(std::string(kDisplayName))
                   .inner_size(kWindowWidth, kWindowHeight)
                   .min_inner_size(kMinWindowWidth, kMinWindowHeight)
                   // Every window shows: a start without one builds none.
                   .visible(true)
                   .drag_drop_handler(false)
                   .on_navigation(navigation_hook(server))
                   .on_new_window(new_window_hook(app, server, std::string(label)))
                   .on_download(download_hook())
                   .on_download_progress(download_progress_hook(app))
                   // Quits from any window, the one way out where no tray
                   // icon can be reached.
                   .quit_shortcut([](shell::AppHandle& handle) { quit(handle); })
                   .zoom(current_zoom())
                   .on_zoom_key(&on_zoom_key)
                   .on_web_process_ended(web_process_hook())
                   .on_load_failed(load_failed_hook(server))
                   .find_bar(find_bar_text())
                   .on_print(&print_to_file)
                   .spell_checking(spell_checking())
                   .build();
  if (!built) return std::unexpected(built.error());
  return {};
}

}  // namespace

std::string print_file_name(std::string_view title) {
  // Made plain with the extension the printer adds, so that the whole
  // name still fits the folder.
  constexpr std::string_view kExtension = ".pdf";
  std::string name = plain_file_name(std::string(title.empty() ? kDisplayName : title)
                                         .append(kExtension));
  if (name.ends_with(kExtension)) name.resize(name.size() - kExtension.size());
  return name;
}

std::optional<shell::PrintToFile> print_to_file(std::string_view title) {
  const auto folders = current_download_folders();
  const auto& folder = folders.downloads ? folders.downloads : folders.profile;
  if (!folder) return std::nullopt;
  return shell::PrintToFile{*folder, print_file_name(title)};
}

Result<void> create_app_window(shell::AppHandle& app, std::string_view label, url::Url url,
                               const shell::NewWindowRequest* request) {
  return build_app_window(app, label, std::move(url), request, {});
}

Result<void> create_main_window(shell::AppHandle& app, std::string activation_token) {
  return build_app_window(app, kMainWindow, resolve_server_url(), nullptr,
                          std::move(activation_token));
}

void show_main_window(shell::AppHandle& app, std::string activation_token) {
  if (auto window = app.get_window(kMainWindow)) {
    // Each request is sent even when the one before failed.
    (void)window->show();
    (void)window->unminimize();
    (void)window->set_focus(activation_token);
    return;
  }
  app.spawn([app, activation_token = std::move(activation_token)]() mutable {
    // A failure leaves the window absent; the next request tries afresh.
    (void)create_main_window(app, std::move(activation_token));
  });
}

}  // namespace korrid::app

// What WindowBuilder gathers and each backend's build() carries out.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/window.h"
#include "url/url.h"
#include "access.h"

namespace korrid::shell {

struct WindowBuilder::Settings {
  std::string label;
  url::Url url;
  std::string title;
  double width = 800, height = 600;
  std::optional<std::pair<double, double>> min_size;
  bool visible = true;
  std::string activation_token;
  bool drag_drop_handler = false;
  NavigationHook on_navigation;
  NewWindowHook on_new_window;
  DownloadHook on_download;
  WebProcessHook on_web_process_ended;
  LoadFailedHook on_load_failed;
  // Only during build(): the request the window is built for.
  NewWindowEngine* request = nullptr;
  DownloadProgressHook on_download_progress;
  std::function<void(AppHandle&)> on_quit_shortcut;
  std::optional<WindowPlacement> placement;
  PlacementHook on_placement_changed;
  std::optional<FindBarText> find_bar;
  PrintHook on_print;
  std::optional<SpellChecking> spell_checking;
  double zoom = 1.0;
  ZoomKeyHook on_zoom_key;
};

}  // namespace korrid::shell

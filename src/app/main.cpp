// The one place that wires the application together. The process enters it
// from the launcher (on freedesktop systems, through the application module)
// or from program_main.cpp, where the application is one program.
#include "app/application.h"

#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <span>

#include "app/built_in_manifest.h"
#include "app/download_progress.h"
#include "app/hidden_start.h"
#include "app/lifecycle.h"
#include "app/product.h"
#include "app/rendering.h"
#include "app/second_launch.h"
#include "app/tray_menu.h"
#include "app/window_setup.h"
#include "platform/thread.h"
#include "shell/app.h"
#include "shell/notification_service.h"

namespace {

using namespace korrid;

[[noreturn]] void fail_start(const std::string& message) {
  std::cerr << message << "\n";
  std::exit(shell::kStartFailureStatus);
}

// The manifest decodes the icon images; it gets a thread of its own with a
// stack large enough for any decoder, whatever the main thread was given.
shell::AppManifest build_manifest_on_thread() {
  shell::LocalContent content = app::make_local_content();
  std::optional<shell::AppManifest> manifest;
  bool failed = false;
  auto started = platform::run_on_dedicated_thread(
      "korrid-manifest", app::kManifestThreadStack, [&] {
        try {
          manifest = app::build_app_manifest(std::move(content));
        } catch (...) {
          failed = true;
        }
      });
  if (!started) fail_start("unable to create thread with 8MiB stack: " + started.error().text);
  if (failed || !manifest) fail_start("the built-in manifest failed during creation");
  return std::move(*manifest);
}

}  // namespace

namespace korrid::app {

void run_application(std::vector<std::string> arguments, platform::InstanceClaim claimed) {
  std::vector<const char*> argument_texts;
  for (const auto& argument : arguments) argument_texts.push_back(argument.c_str());
  const bool start_hidden = app::start_hidden_requested(argument_texts);

  shell::AppBuilder builder;
  builder.service(app::single_instance_service(arguments, std::move(claimed)));
  builder.service(shell::notification_service());
  builder.service(app::download_progress_service());
  builder.setup([start_hidden](shell::AppHandle& handle) -> Result<void> {
    shell::AppHandle app_handle = handle;
    if (!start_hidden) {
      if (auto created = app::create_main_window(app_handle); !created) return created;
    }
    app::build_tray(app_handle);
    return {};
  });
  builder.on_window_event(&app::on_window_event);
  const app::RenderingChoice rendering = app::choose_rendering(app::machine_rendering_facts());
  if (rendering.warning) std::cerr << *rendering.warning << "\n";
  builder.compositing(rendering.compositing);

  shell::AppManifest manifest = build_manifest_on_thread();
  auto built = std::move(builder).build(std::move(manifest));
  if (!built)
    fail_start("error while starting " + std::string(app::kDisplayName) + ": " +
               built.error().text);
  built->run(&app::on_run_event);
}

}  // namespace korrid::app

/*
 * Builds the shell's fixed record of the application: the compiled-in ui/ files go into a local
 * content store, and the product's name, id, default window icon and permission catalogue are set
 * around it.
 */
#include "app/built_in_manifest.h"

#include "app/permission_table.h"
#include "app/product.h"
#include "platform/default_icon.h"
#include "embedded_assets.h"

namespace korrid::app {

shell::LocalContent make_local_content() {
  shell::LocalContent content;
  for (const auto& file : embedded_ui_files())
    content.add(std::string(file.path), std::string(file.data));
  return content;
}

shell::AppManifest build_app_manifest(shell::LocalContent local_content) {
  shell::AppManifest manifest;
  manifest.display_name = std::string(kDisplayName);
  manifest.application_id = std::string(kApplicationId);
  manifest.default_window_icon = platform::load_default_window_icon();
  manifest.permission_catalogue = permission_catalogue();
  // The store is taken by value and moved in, so the manifest owns it afterwards.
  manifest.local_content = std::move(local_content);
  return manifest;
}

}  // namespace korrid::app

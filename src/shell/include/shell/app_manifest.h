// The record the application hands to the shell when it is built: identity,
// local content, icon and the permission catalogue. Built once, then only
// read.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/image.h"

namespace korrid::shell {

using platform::Image;

// Files served at the application's own origin, each kept as a Brotli stream
// and decompressed when it is served.
class LocalContent {
 public:
  void add(std::string path, std::string brotli_data);

 private:
  friend struct Access;
  std::map<std::string, std::string, std::less<>> files_;
};

// The sets of commands a grant could name: one per built-in service of the
// shell, the default set, and one per registered service.
struct PermissionSet {
  std::string identifier;              // "core:window", "notification:default"
  std::vector<std::string> commands;   // full command names
};

// What the shell reads of the application's fixed settings.
struct AppManifest {
  std::string display_name;
  std::string application_id;
  LocalContent local_content;
  // Every size of the default window icon, smallest first; none when the
  // executable carries no icon.
  std::optional<std::vector<Image>> default_window_icon;
  // No grant names any of them: a page is granted nothing.
  std::vector<PermissionSet> permission_catalogue;
};

}  // namespace korrid::shell

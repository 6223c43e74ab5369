// The record the application hands to the shell when it is built: identity,
// local content, icon and the permission table. Built once, then only read.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/image.h"

namespace korrid::shell {

using platform::Image;

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;     // without '-'
  std::string build_metadata;  // without '+'
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Files served at the application's own origin, each kept as a Brotli stream
// and decompressed when it is served.
class LocalContent {
 public:
  void add(std::string path, std::string brotli_data);
  // The decompressed file, or none when the store lacks the path or its
  // data are not a valid Brotli stream.
  std::optional<std::string> lookup(std::string_view path) const;
  // What a request for `path` is answered with: the file, else "/index.html".
  std::optional<std::string> serve(std::string_view path) const;
  bool contains(std::string_view path) const { return files_.contains(std::string(path)); }

 private:
  std::map<std::string, std::string, std::less<>> files_;
};

// Who a grant or a denial applies to. An empty set matches nothing.
struct PermissionScope {
  std::set<std::string> windows;   // window labels, "*" for any
  std::set<std::string> webviews;  // webview labels, "*" for any
  std::set<std::string> origins;   // serialised origins, "*" for any
};

// Grants and denials of bridge commands by their full name
// ("plugin:notification|notify"). A denial wins over a grant.
struct PermissionTable {
  std::map<std::string, PermissionScope> granted;
  std::map<std::string, PermissionScope> denied;
  std::map<std::string, std::vector<std::string>> command_scopes;
  std::map<std::string, std::vector<std::string>> service_scopes;
  bool empty() const { return granted.empty() && denied.empty(); }
};

// The sets of commands a grant could name: one per built-in service of the
// shell, the default set, and one per registered service.
struct PermissionSet {
  std::string identifier;              // "core:window", "notification:default"
  std::vector<std::string> commands;   // full command names
};

struct SecuritySettings {
  std::optional<std::string> content_security_policy;
  std::optional<std::string> dev_content_security_policy;
  bool freeze_prototype = false;
};

struct AppManifest {
  std::string display_name;
  std::string version_text;
  SemVer version;
  std::string application_id;
  std::string package_name;
  std::string package_description;
  std::string package_authors;
  LocalContent local_content;
  // Every size of the default window icon, smallest first; none when the
  // executable carries no icon.
  std::optional<std::vector<Image>> default_window_icon;
  SecuritySettings security;
  std::map<std::string, std::map<std::string, std::string>> service_settings;
  PermissionTable permissions;
  std::vector<PermissionSet> permission_catalogue;
  std::vector<std::string> installer_icons;
};

}  // namespace korrid::shell

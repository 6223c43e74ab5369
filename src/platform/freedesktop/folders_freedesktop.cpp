#include "platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/file.h"
#include "freedesktop/user_dirs.h"

namespace korrid::platform {

namespace {

std::optional<std::filesystem::path> absolute_from_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> home_folder() {
  if (auto home = absolute_from_env("HOME")) return home;
  // Without HOME the password database still knows the user's home.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* result = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result &&
      result->pw_dir && result->pw_dir[0] == '/')
    return std::filesystem::path(result->pw_dir);
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> config_folder() {
  if (auto config = absolute_from_env("XDG_CONFIG_HOME")) return config;
  if (auto home = absolute_from_env("HOME")) return *home / ".config";
  return std::nullopt;
}

std::optional<std::filesystem::path> state_folder() {
  if (auto state = absolute_from_env("XDG_STATE_HOME")) return state;
  if (auto home = absolute_from_env("HOME")) return *home / ".local" / "state";
  return std::nullopt;
}

// Read afresh each time: GLib's own lookup caches the answer for the life of
// the process, and users change their Downloads folder while we run.
std::optional<std::filesystem::path> downloads_folder() {
  auto config = config_folder();
  auto home = home_folder();
  if (!config || !home) return std::nullopt;
  auto text = read_small_file(*config / "user-dirs.dirs");
  if (!text) return std::nullopt;
  return user_dir_from_text(*text, "XDG_DOWNLOAD_DIR", *home);
}

std::optional<std::filesystem::path> profile_folder() { return home_folder(); }

std::optional<std::filesystem::path> temp_folder() {
  if (auto tmp = absolute_from_env("TMPDIR")) return tmp;
  return std::filesystem::path("/tmp");
}

}  // namespace korrid::platform

// Start at login is an XDG autostart entry:
// <config home>/autostart/<application id>.desktop. The file is the whole
// state; every call reads or writes it afresh.
#include "platform/login_start_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include "base/file.h"
#include "base/unique_fd.h"
#include "platform/executable.h"
#include "platform/folders.h"
#include "freedesktop/desktop_entry.h"

namespace korrid::platform {

namespace {

// Far beyond any desktop entry; a bigger file is not one we would load.
constexpr std::size_t kMaxEntrySize = 1 << 20;

std::optional<std::filesystem::path> autostart_folder() {
  auto config = config_folder();
  if (!config) return std::nullopt;
  return *config / "autostart";
}

std::optional<std::string> file_name(const LoginStartEntry& entry) {
  const auto& id = entry.application_id;
  if (id.empty() || id.find('/') != std::string::npos || id.front() == '.') return std::nullopt;
  return id + ".desktop";
}

// Missing folders are made 0700, as the base directory rules ask of a
// config home created on the user's behalf.
bool make_folders(const std::filesystem::path& folder) {
  std::filesystem::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    auto written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// A desktop reading the folder at any moment sees the old entry or the new
// one, never a part of it.
void replace_file(const std::filesystem::path& folder, const std::string& name,
                  std::string_view text) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return;
  std::random_device random;
  for (int attempt = 0; attempt < 8; ++attempt) {
    // A dot name, so that no desktop takes the half-written file for an entry.
    auto temporary = "." + name + "." + std::to_string(random()) + ".tmp";
    UniqueFd fd(::openat(dir.get(), temporary.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) {
      if (errno == EEXIST) continue;
      return;
    }
    bool written = write_all(fd.get(), text) && ::fsync(fd.get()) == 0;
    written = ::close(fd.release()) == 0 && written;
    if (!written || ::renameat(dir.get(), temporary.c_str(), dir.get(), name.c_str()) != 0)
      ::unlinkat(dir.get(), temporary.c_str(), 0);
    return;
  }
}

}  // namespace

bool login_start_entry_enabled(const LoginStartEntry& entry) {
  auto folder = autostart_folder();
  auto name = file_name(entry);
  if (!folder || !name) return false;
  auto text = read_small_file(*folder / *name, kMaxEntrySize);
  return text && desktop_entry::autostart_entry_enabled(*text);
}

void write_login_start_entry(const LoginStartEntry& entry, bool enabled) {
  auto folder = autostart_folder();
  auto name = file_name(entry);
  if (!folder || !name) return;
  if (!enabled) {
    ::unlink((*folder / *name).c_str());
    return;
  }
  auto program = executable_path();
  if (!program) return;
  auto text = desktop_entry::autostart_entry_text(entry.display_name, *program, entry.arguments);
  if (!text || !make_folders(*folder)) return;
  replace_file(*folder, *name, *text);
}

}  // namespace korrid::platform

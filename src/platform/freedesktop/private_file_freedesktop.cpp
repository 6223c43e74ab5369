/*
 * Writes a file into the folder that private_runtime_folder finds or creates and checks as
 * reachable only by this user, then returns the file's path.
 */
#include "platform/private_file.h"

#include <string>

#include "freedesktop/runtime_folder.h"
#include "glib/owned.h"

namespace korrid::platform {

Result<std::filesystem::path> write_private_file(std::string_view folder, std::string_view name,
                                                 std::string_view bytes) {
  auto private_folder = private_runtime_folder(folder);
  // The folder's own error is passed on unchanged.
  if (!private_folder) return std::unexpected(private_folder.error());
  auto path = private_folder->path / std::string(name);
  glib::OwnedError error;
  // CONSISTENT makes GLib write a temporary file and rename it over the old one, so readers see
  // whole files; 0600 keeps it to this user.
  if (!g_file_set_contents_full(path.c_str(), bytes.data(), static_cast<gssize>(bytes.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, error.out()))
    return fail("cannot write " + std::string(name) + ": " + error.text());
  return path;
}

}  // namespace korrid::platform

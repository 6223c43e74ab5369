#include "platform/replace_file.h"

#include <string>
#include <system_error>

#include "glib/owned.h"

namespace korrid::platform {

Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return fail("cannot create " + path.parent_path().string() + ": " + error.message());
  glib::OwnedError written;
  // A file of its own, renamed over the old one once written (CONSISTENT);
  // what is lost is a placement at worst, so no flush to the disk first.
  if (!g_file_set_contents_full(path.c_str(), bytes.data(), static_cast<gssize>(bytes.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, written.out()))
    return fail("cannot write " + path.string() + ": " + written.text());
  return {};
}

}  // namespace korrid::platform

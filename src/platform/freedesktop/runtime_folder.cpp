#include "freedesktop/runtime_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "freedesktop/errno_text.h"

namespace korrid::platform {

namespace {

bool private_to_us(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// $XDG_RUNTIME_DIR when it is what the base directory rules promise: an
// absolute path to a folder of ours that nobody else may enter.
std::optional<std::filesystem::path> trusted_runtime_dir() {
  const char* value = std::getenv("XDG_RUNTIME_DIR");
  if (!value || value[0] != '/') return std::nullopt;
  struct stat st {};
  if (::stat(value, &st) != 0 || !private_to_us(st)) return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

Result<PrivateFolder> private_runtime_folder(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..")
    return fail("invalid private folder name");
  std::filesystem::path base;
  std::string leaf(name);
  if (auto runtime = trusted_runtime_dir()) {
    base = *runtime;
  } else {
    // Not $TMPDIR: every launch of the session must meet in the same place,
    // whatever each one's environment says. The uid keeps users apart; the
    // checks below keep another user from planting the folder first.
    base = "/tmp";
    // Appended, not "literal" + temporary: GCC 12 at -O3 warns falsely there
    // (-Wrestrict inside std::string's operator+, GCC bug 105651).
    leaf.append("-").append(std::to_string(geteuid()));
  }

  UniqueFd base_fd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!base_fd) return fail("cannot open " + base.string() + ": " + errno_text(errno));
  if (::mkdirat(base_fd.get(), leaf.c_str(), 0700) != 0 && errno != EEXIST)
    return fail("cannot create " + (base / leaf).string() + ": " + errno_text(errno));

  auto path = base / leaf;
  // O_NOFOLLOW: a symbolic link planted in place of the folder is refused,
  // not followed to wherever it points.
  UniqueFd fd(::openat(base_fd.get(), leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return fail("cannot open " + path.string() + ": " + errno_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail("cannot inspect " + path.string() + ": " + errno_text(errno));
  if (!private_to_us(st))
    return fail(path.string() + " is not a folder private to this user");
  return PrivateFolder{std::move(path), std::move(fd)};
}

}  // namespace korrid::platform

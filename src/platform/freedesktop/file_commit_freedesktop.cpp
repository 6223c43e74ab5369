#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"
#include "freedesktop/errno_text.h"
#include "glib/owned.h"
#include "pending_file_state.h"

namespace korrid::platform {

namespace {

// The file is written into a private folder of ours (mode 0700) inside the
// target folder: the writer is handed a path that does not exist, inside a
// folder nobody else writes to, and publishing is a rename within one file
// system.
//
// A private folder is in use while its creator holds an flock on it; the
// kernel lets go of that with the process however it ends. A folder found
// unlocked was left by a process that died mid-download (killed, crashed,
// powered off) and is removed by the next download into that folder. This
// does not rely on one instance per session: another instance's folder in
// a shared Downloads folder is locked, and another user's is not ours.
struct PrivateFolder final : PendingFile::State {
  void remove_private() override;

  UniqueFd folder;
  UniqueFd private_folder;
  std::string private_name;
};

constexpr const char* kFileName = "file";
constexpr std::string_view kPrivatePrefix = ".korrid-download-";

std::string random_suffix() {
  std::array<unsigned char, 9> bytes{};
  if (getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    // Unique enough for a name we create exclusively and retry on.
    auto seed = static_cast<unsigned long>(getpid()) ^ static_cast<unsigned long>(time(nullptr));
    for (auto& b : bytes) b = static_cast<unsigned char>(seed = seed * 6364136223846793005UL + 1);
  }
  static constexpr char kAlphabet[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
  std::string text;
  for (auto b : bytes) text += kAlphabet[b & 63];
  return text;
}

// The names in a folder, "." and ".." left out; none when it cannot be read.
std::vector<std::string> entry_names(int folder) {
  std::vector<std::string> names;
  // The stream closes the descriptor it is made from; the caller keeps its own.
  UniqueFd duplicate(fcntl(folder, F_DUPFD_CLOEXEC, 0));
  if (!duplicate) return names;
  glib::DirPtr dir(fdopendir(duplicate.get()));
  if (!dir) return names;
  duplicate.release();  // the stream owns it now
  // A duplicate shares its offset with the caller's descriptor, which an
  // earlier listing may have left at the end.
  rewinddir(dir.get());
  while (dirent* entry = readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

// Removes the files in a folder (not what is below it: nothing of ours is).
void empty_folder(int folder) {
  for (const auto& name : entry_names(folder)) unlinkat(folder, name.c_str(), 0);
}

// Empties the private folder, then removes it: the writer may have left a
// file of its own beside ours after a failure.
void PrivateFolder::remove_private() {
  if (!private_folder) return;
  empty_folder(private_folder.get());
  // Removed while still locked, so no sweeper takes it for a leftover.
  unlinkat(folder.get(), private_name.c_str(), AT_REMOVEDIR);
  private_folder.reset();
}

// Removes the private folders in `folder` that nobody holds: leftovers of a
// process that ended mid-download.
void sweep_leftovers(int folder) {
  for (const auto& name : entry_names(folder)) {
    if (!name.starts_with(kPrivatePrefix)) continue;
    UniqueFd leftover(openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!leftover || fstat(leftover.get(), &info) != 0 || info.st_uid != geteuid()) continue;
    // Held: in use by a live download, of this process or another.
    if (flock(leftover.get(), LOCK_EX | LOCK_NB) != 0) continue;
    struct stat named {};
    if (fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        named.st_ino != info.st_ino || named.st_dev != info.st_dev)
      continue;
    empty_folder(leftover.get());
    unlinkat(folder, name.c_str(), AT_REMOVEDIR);
  }
}

// Moves `from` in the private folder to `to` in the target folder unless
// `to` exists. Filesystems without RENAME_NOREPLACE get a hard link, which
// is just as exclusive.
int move_without_replacing(const PrivateFolder& s, const char* to) {
  if (renameat2(s.private_folder.get(), kFileName, s.folder.get(), to, RENAME_NOREPLACE) == 0)
    return 0;
  int error = errno;
  if (error != EINVAL && error != ENOSYS) return error;
  if (linkat(s.private_folder.get(), kFileName, s.folder.get(), to, 0) != 0) return errno;
  unlinkat(s.private_folder.get(), kFileName, 0);
  return 0;
}

}  // namespace

Result<PendingFile> PendingFile::create(const std::filesystem::path& folder) {
  auto state = std::make_unique<PrivateFolder>();
  state->folder.reset(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!state->folder) return fail("cannot open " + folder.string() + ": " + errno_text(errno));
  sweep_leftovers(state->folder.get());
  for (int attempt = 0;; ++attempt) {
    if (attempt == 16) return fail("cannot make a folder of ours in " + folder.string());
    std::string name = std::string(kPrivatePrefix) + random_suffix();
    if (mkdirat(state->folder.get(), name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return fail("cannot write in " + folder.string() + ": " + errno_text(errno));
    }
    UniqueFd made(openat(state->folder.get(), name.c_str(),
                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!made) continue;
    // Between mkdir and flock another process's sweep may take the new
    // folder for a leftover and remove it: what we lock must still be what
    // the name shows. A file system without flock gets no lock (and no
    // sweep either: an unlockable folder is never taken for a leftover).
    if (flock(made.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) continue;
    struct stat locked {}, named {};
    if (fstat(made.get(), &locked) != 0 ||
        fstatat(state->folder.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        locked.st_ino != named.st_ino || locked.st_dev != named.st_dev)
      continue;
    state->private_name = std::move(name);
    state->private_folder = std::move(made);
    break;
  }
  state->path = folder / state->private_name / kFileName;
  return PendingFile(std::move(state));
}

Result<std::filesystem::path> PendingFile::publish(
    const std::function<std::optional<std::filesystem::path>(unsigned)>& name) {
  if (!state_ || state_->done) return fail("the file was already published or discarded");
  // Every State of this platform's making is one.
  auto& place = static_cast<PrivateFolder&>(*state_);
  struct stat written {};
  if (fstatat(place.private_folder.get(), kFileName, &written, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(written.st_mode))
    return fail("nothing was written");
  auto folder = state_->path.parent_path().parent_path();
  for (unsigned n = 0;; ++n) {
    auto candidate = name(n);
    if (!candidate) return fail("every name offered is taken in " + folder.string());
    // Only a plain name: the file stays directly inside the folder.
    if (candidate->empty() || candidate->has_parent_path() || *candidate == "." ||
        *candidate == "..")
      return fail("not a plain file name: " + candidate->string());
    int error = move_without_replacing(place, candidate->c_str());
    if (error == 0) {
      place.done = true;
      place.remove_private();
      return folder / *candidate;
    }
    if (error != EEXIST) return fail("cannot save " + candidate->string() + ": " + errno_text(error));
  }
}

}  // namespace korrid::platform

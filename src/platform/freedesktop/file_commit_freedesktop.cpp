#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/file_commit.h"
#include "platform/freedesktop/unique_fd.h"

namespace korrid::platform {

// The file is written into a private folder of ours (mode 0700) inside the
// target folder: the writer is handed a path that does not exist, inside a
// folder nobody else writes to, and publishing is a rename within one file
// system.
struct PendingFile::State {
  UniqueFd folder;
  UniqueFd private_folder;
  std::string private_name;
  std::filesystem::path path;
  bool done = false;
};

namespace {

constexpr const char* kFileName = "file";

std::string error_text(int error) { return std::strerror(error); }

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

// Empties the private folder, then removes it: the writer may have left a
// file of its own beside ours after a failure.
void remove_private(PendingFile::State& s) {
  if (!s.private_folder) return;
  int dup_fd = fcntl(s.private_folder.get(), F_DUPFD_CLOEXEC, 0);
  if (dup_fd >= 0) {
    if (DIR* dir = fdopendir(dup_fd)) {
      while (dirent* entry = readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        unlinkat(s.private_folder.get(), entry->d_name, 0);
      }
      closedir(dir);
    } else {
      close(dup_fd);
    }
  }
  s.private_folder.reset();
  unlinkat(s.folder.get(), s.private_name.c_str(), AT_REMOVEDIR);
}

// Moves `from` in the private folder to `to` in the target folder unless
// `to` exists. Filesystems without RENAME_NOREPLACE get a hard link, which
// is just as exclusive.
int move_without_replacing(const PendingFile::State& s, const char* to) {
  if (renameat2(s.private_folder.get(), kFileName, s.folder.get(), to, RENAME_NOREPLACE) == 0)
    return 0;
  int error = errno;
  if (error != EINVAL && error != ENOSYS) return error;
  if (linkat(s.private_folder.get(), kFileName, s.folder.get(), to, 0) != 0) return errno;
  unlinkat(s.private_folder.get(), kFileName, 0);
  return 0;
}

}  // namespace

PendingFile::PendingFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
PendingFile::PendingFile(PendingFile&&) noexcept = default;
PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  if (this != &other) {
    discard();
    state_ = std::move(other.state_);
  }
  return *this;
}
PendingFile::~PendingFile() { discard(); }

Result<PendingFile> PendingFile::create(const std::filesystem::path& folder) {
  auto state = std::make_unique<State>();
  state->folder.reset(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!state->folder) return fail("cannot open " + folder.string() + ": " + error_text(errno));
  for (int attempt = 0;; ++attempt) {
    std::string name = ".korrid-download-" + random_suffix();
    if (mkdirat(state->folder.get(), name.c_str(), 0700) == 0) {
      state->private_name = std::move(name);
      break;
    }
    if (errno != EEXIST || attempt == 16)
      return fail("cannot write in " + folder.string() + ": " + error_text(errno));
  }
  state->private_folder.reset(
      openat(state->folder.get(), state->private_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!state->private_folder) {
    int error = errno;
    unlinkat(state->folder.get(), state->private_name.c_str(), AT_REMOVEDIR);
    return fail("cannot open a folder of ours in " + folder.string() + ": " + error_text(error));
  }
  state->path = folder / state->private_name / kFileName;
  return PendingFile(std::move(state));
}

const std::filesystem::path& PendingFile::path() const { return state_->path; }

Result<std::filesystem::path> PendingFile::publish(
    const std::function<std::optional<std::filesystem::path>(unsigned)>& name) {
  if (!state_ || state_->done) return fail("the file was already published or discarded");
  struct stat written {};
  if (fstatat(state_->private_folder.get(), kFileName, &written, AT_SYMLINK_NOFOLLOW) != 0 ||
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
    int error = move_without_replacing(*state_, candidate->c_str());
    if (error == 0) {
      state_->done = true;
      remove_private(*state_);
      return folder / *candidate;
    }
    if (error != EEXIST) return fail("cannot save " + candidate->string() + ": " + error_text(error));
  }
}

void PendingFile::discard() {
  if (!state_ || state_->done) return;
  state_->done = true;
  remove_private(*state_);
}

}  // namespace korrid::platform

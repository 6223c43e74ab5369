#include "base/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/unique_fd.h"

namespace korrid {

std::optional<std::string> read_small_file(const std::filesystem::path& path,
                                           std::size_t limit) {
  // O_NONBLOCK: open() of a FIFO waits for a writer, and a FIFO planted at
  // a settings path would hang the thread that reads it (the UI thread). It
  // is then refused, as is anything else that is not a regular file.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string data;
  char buffer[8192];
  for (;;) {
    auto got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return data;
    data.append(buffer, static_cast<std::size_t>(got));
    if (data.size() > limit) return std::nullopt;
  }
}

Result<void> replace_file_contents(const std::filesystem::path& path, std::string_view bytes) {
  // Texts by append: GCC 12 warns falsely at -O3 on a literal plus a string.
  auto failure = [](std::string_view what, const std::filesystem::path& file, std::string reason) {
    std::string text = "cannot ";
    text.append(what).append(" ").append(file.string()).append(": ").append(reason);
    return fail(std::move(text));
  };
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return failure("create", path.parent_path(), error.message());
  std::filesystem::path temporary = path;
  temporary += ".new-";
  temporary += std::to_string(::getpid());
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return failure("write", temporary, std::strerror(errno));
  auto failed = [&](std::string_view what) {
    auto result = failure(what, temporary, std::strerror(errno));
    ::unlink(temporary.c_str());
    return result;
  };
  for (std::size_t done = 0; done < bytes.size();) {
    auto wrote = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return failed("write");
    done += static_cast<std::size_t>(wrote);
  }
  if (::fsync(fd.get()) != 0) return failed("flush");
  if (::rename(temporary.c_str(), path.c_str()) != 0) return failed("rename");
  return {};
}

}  // namespace korrid

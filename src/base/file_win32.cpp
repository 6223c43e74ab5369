/*
 * Windows versions of the bounded file read and the whole-file replace. read_small_file reads a
 * disk file in 8 KiB chunks and gives up past the limit. replace_file_contents writes a temporary
 * file beside the target, flushes it, moves it over the target, and deletes the temporary on any
 * failure.
 */
#include "base/file.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <system_error>

namespace korrid {

std::optional<std::string> read_small_file(const std::filesystem::path& path,
                                           std::size_t limit) {
  // Only a file on a disk: a device or a pipe name would never end, and a
  // folder cannot be read (FILE_FLAG_BACKUP_SEMANTICS is not given, so it
  // does not open at all).
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  // Closes the handle on every return path.
  std::unique_ptr<void, decltype(&CloseHandle)> owner(handle, &CloseHandle);
  if (GetFileType(handle) != FILE_TYPE_DISK) return std::nullopt;
  std::string data;
  char buffer[8192];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(handle, buffer, sizeof buffer, &got, nullptr)) return std::nullopt;
    if (got == 0) return data;
    data.append(buffer, got);
    // The check after each append passes a file of exactly limit bytes; a larger one fails after
    // at most one chunk more.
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
  temporary += L".new-";
  // The process id keeps two running instances from writing to the same temporary name.
  temporary += std::to_wstring(GetCurrentProcessId());
  // Share mode 0 shuts out other opens until the handle closes; CREATE_ALWAYS truncates a leftover
  // temporary.
  HANDLE handle = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return failure("write", temporary, std::string("error ").append(std::to_string(GetLastError())));
  bool written = true;
  {
    // The block closes the handle before MoveFileExW, since the file is open without delete
    // sharing and the move would otherwise fail.
    std::unique_ptr<void, decltype(&CloseHandle)> owner(handle, &CloseHandle);
    for (std::size_t done = 0; written && done < bytes.size();) {
      DWORD wrote = 0;
      // Chunks of at most 1 MiB keep each count within a DWORD.
      const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
      written = WriteFile(handle, bytes.data() + done, chunk, &wrote, nullptr) != FALSE;
      done += wrote;
    }
    written = written && FlushFileBuffers(handle);
  }
  if (!written ||
      !MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // The code is read before DeleteFileW, which can overwrite the last error.
    const DWORD code = GetLastError();
    DeleteFileW(temporary.c_str());
    std::string reason = "error ";
    reason.append(std::to_string(code));
    return failure("write", path, std::move(reason));
  }
  return {};
}

}  // namespace korrid

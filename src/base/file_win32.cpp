#include "base/file.h"

#include <windows.h>

#include <memory>

namespace korrid {

std::optional<std::string> read_small_file(const std::filesystem::path& path,
                                           std::size_t limit) {
  // Only a file on a disk: a device or a pipe name would never end, and a
  // folder cannot be read (FILE_FLAG_BACKUP_SEMANTICS is not given, so it
  // does not open at all).
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  std::unique_ptr<void, decltype(&CloseHandle)> owner(handle, &CloseHandle);
  if (GetFileType(handle) != FILE_TYPE_DISK) return std::nullopt;
  std::string data;
  char buffer[8192];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(handle, buffer, sizeof buffer, &got, nullptr)) return std::nullopt;
    if (got == 0) return data;
    data.append(buffer, got);
    if (data.size() > limit) return std::nullopt;
  }
}

}  // namespace korrid

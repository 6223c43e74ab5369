/*
 * Writes a whole file by first putting the bytes into a sibling named with `.new` appended and
 * then renaming that sibling over the target, creating missing parent folders before either step.
 * Each failure after the sibling exists deletes it again, so the path holds either the old file or
 * the complete new one.
 */
#include "platform/replace_file.h"

#include <windows.h>

#include <string>
#include <system_error>

#include "platform/win32/error_win32.h"
#include "platform/win32/handles_win32.h"

namespace korrid::platform {

Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return fail("cannot create the folder of " + path.string() + ": " + error.message());
  std::filesystem::path fresh = path;
  fresh += L".new";
  {
    // CREATE_ALWAYS truncates a sibling left behind by an earlier attempt; share mode 0 keeps
    // other openers out while it is written.
    win32::UniqueHandle file = win32::owned_file(CreateFileW(
        fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::unexpected(win32::last_error("cannot write " + fresh.string()));
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size()) {
      // The error is captured before the handle closes and the sibling is deleted, because those
      // calls can change the thread's last error.
      auto failed = win32::last_error("cannot write " + fresh.string());
      file.reset();
      DeleteFileW(fresh.c_str());
      return std::unexpected(failed);
    }
  }
  // One rename over the old file: a reader sees either.
  if (!MoveFileExW(fresh.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    auto failed = win32::last_error("cannot replace " + path.string());
    DeleteFileW(fresh.c_str());
    return std::unexpected(failed);
  }
  return {};
}

}  // namespace korrid::platform

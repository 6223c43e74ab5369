// The pending file is a hidden name of its own in the target folder, so the
// move into place is a rename within one volume: MoveFileExW without
// MOVEFILE_REPLACE_EXISTING fails rather than replace a file that another
// program put there in the meantime.
#include <windows.h>
#include <objbase.h>

#include <cwchar>

#include "pending_file_state.h"
#include "platform/win32/error_win32.h"

namespace korrid::platform {

namespace {

// DeleteFileW's answer is ignored, so discarding a file the writer never created does no harm.
struct PartialFile final : PendingFile::State {
  void remove_private() override { DeleteFileW(path.c_str()); }

  // The published names are joined to this folder; the move stays within it.
  std::filesystem::path folder;
};

std::wstring random_part() {
  GUID guid{};
  if (FAILED(CoCreateGuid(&guid))) {
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    guid.Data1 = static_cast<unsigned long>(counter.LowPart ^ GetCurrentProcessId());
    guid.Data2 = static_cast<unsigned short>(counter.HighPart);
    guid.Data3 = static_cast<unsigned short>(GetTickCount());
  }
  wchar_t text[40];
  // Eight, four, four and eight two-digit fields make 32 hex digits, which with the NUL fit in 40.
  std::swprintf(text, 40, L"%08lx%04x%04x%02x%02x%02x%02x%02x%02x%02x%02x", guid.Data1, guid.Data2,
                guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4],
                guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}

// Refuses any name that could lead out of the folder: "a/b.txt" has a parent path, and "C:\x" and
// "\x" have root paths.
bool is_plain_name(const std::filesystem::path& name) {
  return !name.empty() && !name.has_root_path() && !name.has_parent_path() && name != "." &&
         name != "..";
}

}  // namespace

Result<PendingFile> PendingFile::create(const std::filesystem::path& folder) {
  DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return std::unexpected(win32::last_error("the download folder cannot be used"));
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return fail("the download folder is not a folder");
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto path = folder / (L".korrid-" + random_part() + L".partial");
    // A name already in use is skipped; nothing is created here, the writer creates the file at
    // this path.
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
    auto state = std::make_unique<PartialFile>();
    state->folder = folder;
    state->path = std::move(path);
    return PendingFile(std::move(state));
  }
  return fail("no free private name in the download folder");
}

Result<std::filesystem::path> PendingFile::publish(
    const std::function<std::optional<std::filesystem::path>(unsigned)>& name) {
  if (!state_ || state_->done) return fail("the file was already published or discarded");
  // Every State of this platform's making is one.
  auto& partial = static_cast<PartialFile&>(*state_);
  // No file at the private path means the writer never created one, so there is nothing to move.
  if (GetFileAttributesW(partial.path.c_str()) == INVALID_FILE_ATTRIBUTES)
    return fail("nothing was written");
  for (unsigned n = 0;; ++n) {
    // Candidates are asked for by number, starting at 0, until one is free; an empty answer ends
    // the search.
    auto candidate = name(n);
    if (!candidate) return fail("every name for the file is taken");
    if (!is_plain_name(*candidate)) return fail("a download name is not a plain file name");
    auto target = partial.folder / *candidate;
    // Without MOVEFILE_REPLACE_EXISTING an occupied name fails instead of being overwritten;
    // MOVEFILE_WRITE_THROUGH returns only once the move is flushed to disk.
    if (MoveFileExW(partial.path.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
      partial.done = true;
      return target;
    }
    DWORD error = GetLastError();
    // Only a taken name leads on to the next candidate; any other failure ends publishing with the
    // file still pending.
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS)
      return std::unexpected(win32::win32_error("the file cannot be moved into place", error));
  }
}

}  // namespace korrid::platform

#include "platform/folders.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "platform/win32/handles_win32.h"

namespace korrid::platform {

namespace {

// Flags 0: the folder as the user has it (redirections followed), neither
// created nor verified beyond what the shell does by default.
std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  HRESULT result = SHGetKnownFolderPath(id, 0, nullptr, &raw);
  // Freed on failure too: the call may hand out memory either way.
  win32::CoTaskMemPtr<wchar_t> path(raw);
  if (FAILED(result) || !path || !*path) return std::nullopt;
  return std::filesystem::path(path.get());
}

std::optional<std::wstring> temp_path() {
  // GetTempPath2W (Windows 11, Server 2022) keeps SYSTEM processes out of the
  // shared folder; older systems and Wine 8 have only GetTempPathW.
  using GetTempPath2WFunction = DWORD(WINAPI*)(DWORD, LPWSTR);
  static const auto get_temp_path_2 =
      win32::system_function<GetTempPath2WFunction>(L"kernel32.dll", "GetTempPath2W");
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (;;) {
    DWORD size = static_cast<DWORD>(buffer.size());
    DWORD length = get_temp_path_2 ? get_temp_path_2(size, buffer.data())
                                   : GetTempPathW(size, buffer.data());
    if (length == 0) return std::nullopt;
    if (length < size) return std::wstring(buffer.data(), length);
    buffer.resize(length + 1);
  }
}

}  // namespace

std::optional<std::filesystem::path> config_folder() { return known_folder(FOLDERID_RoamingAppData); }

std::optional<std::filesystem::path> state_folder() { return known_folder(FOLDERID_LocalAppData); }

std::optional<std::filesystem::path> downloads_folder() { return known_folder(FOLDERID_Downloads); }

std::optional<std::filesystem::path> profile_folder() { return known_folder(FOLDERID_Profile); }

std::optional<std::filesystem::path> temp_folder() {
  auto path = temp_path();
  if (!path || path->empty()) return std::nullopt;
  // The system answers with a trailing separator; the other folders have
  // none, and a root ("C:\") keeps its own.
  if (path->size() > 3 && (path->back() == L'\\' || path->back() == L'/')) path->pop_back();
  return std::filesystem::path(std::move(*path));
}

}  // namespace korrid::platform

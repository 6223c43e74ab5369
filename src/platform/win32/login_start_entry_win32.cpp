#include "platform/login_start_entry.h"

#include <windows.h>

#include <vector>

#include "platform/win32/handles_win32.h"
#include "platform/win32/text_win32.h"
#include "win32/module_win32.h"

namespace korrid::platform {

namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr DWORD kFirstBufferSize = 2048;

bool is_string_type(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

}  // namespace

bool login_start_entry_enabled(const LoginStartEntry& entry) {
  auto name = win32::utf16_from_utf8(entry.display_name);
  if (!name) return false;

  HKEY raw = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_READ, &raw) != ERROR_SUCCESS) return false;
  win32::UniqueKey key(raw);

  // Only the type decides; the data are read (they must fit for the call to
  // succeed) but never looked at, so their termination does not matter.
  std::vector<BYTE> data(kFirstBufferSize);
  DWORD type = REG_NONE;
  for (;;) {
    DWORD size = static_cast<DWORD>(data.size());
    LSTATUS status = RegQueryValueExW(key.get(), name->c_str(), nullptr, &type, data.data(), &size);
    if (status == ERROR_MORE_DATA) {
      // A value that grows between two calls is asked for again; a reported
      // size that is no larger would never end the loop.
      if (size <= data.size()) return false;
      data.resize(size);
      continue;
    }
    if (status != ERROR_SUCCESS) return false;
    return is_string_type(type);
  }
}

void write_login_start_entry(const LoginStartEntry& entry, bool enabled) {
  auto name = win32::utf16_from_utf8(entry.display_name);
  if (!name) return;

  HKEY raw = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_ALL_ACCESS, nullptr, &raw, nullptr) != ERROR_SUCCESS)
    return;
  win32::UniqueKey key(raw);

  if (!enabled) {
    RegDeleteValueW(key.get(), name->c_str());
    return;
  }
  auto executable = win32::module_file_name();
  if (!executable) return;
  // The program name is read up to the next quote, without escapes, so a
  // path with spaces stays one argument.
  std::wstring command = L"\"" + win32::well_formed_utf16(*executable) + L"\"";
  for (const auto& argument : entry.arguments) {
    auto wide = win32::utf16_from_utf8(argument);
    if (!wide) return;
    command += L" " + win32::quote_command_line_argument(*wide);
  }
  auto bytes = static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t));
  RegSetValueExW(key.get(), name->c_str(), 0, REG_SZ,
                 reinterpret_cast<const BYTE*>(command.c_str()), bytes);
}

}  // namespace korrid::platform

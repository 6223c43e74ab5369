#include "platform/open_external.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdint>

#include "platform/win32/error_win32.h"
#include "platform/win32/text_win32.h"

namespace korrid::platform {

namespace {

// ShellExecuteW answers with a number up to 32 on failure: a Win32 error
// code, or one of the SE_ERR_* codes that have no system message.
std::string shell_execute_failure(std::intptr_t code) {
  switch (code) {
    case 0: return "out of memory or resources";
    case SE_ERR_SHARE: return "a sharing violation occurred";
    case SE_ERR_ASSOCINCOMPLETE: return "the file name association is incomplete or invalid";
    case SE_ERR_DDETIMEOUT: return "the DDE transaction timed out";
    case SE_ERR_DDEFAIL: return "the DDE transaction failed";
    case SE_ERR_DDEBUSY: return "the DDE transaction could not be completed";
    case SE_ERR_NOASSOC: return "no application is associated with the address";
    case SE_ERR_DLLNOTFOUND: return "a needed library was not found";
    default: return win32::system_message(static_cast<DWORD>(code));
  }
}

}  // namespace

// The caller's thread should have COM initialised (the UI thread does):
// some protocol handlers are shell extensions activated through COM.
Result<void> open_with_default_handler(std::string_view url) {
  auto wide = win32::utf16_from_utf8(url);
  if (!wide) return fail("cannot open the address: it is not valid UTF-8");
  if (wide->find(L'\0') != std::wstring::npos) return fail("cannot open the address: it holds a NUL");
  HINSTANCE result = ShellExecuteW(nullptr, L"open", wide->c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  auto code = reinterpret_cast<std::intptr_t>(result);
  if (code > 32) return {};
  return fail("cannot open the address: " + shell_execute_failure(code));
}

}  // namespace korrid::platform

/*
 * Turns Win32 error codes and HRESULTs into Error values of the form "<what>: <message> (os error
 * N)". formatted asks the system for the message text, trims trailing line breaks and spaces, and
 * converts it to UTF-8. When the system has no text for a code, only the number is shown.
 */
#include "platform/win32/error_win32.h"

#include <cstdio>

#include "platform/win32/handles_win32.h"
#include "platform/win32/text_win32.h"

namespace korrid::platform::win32 {

namespace {

std::string formatted(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // Ownership is taken before any check, so the buffer is freed on every path out.
  LocalPtr<wchar_t> owner(buffer);
  if (length == 0 || !buffer) return {};
  std::wstring_view text(buffer, length);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
    text.remove_suffix(1);
  return utf8_from_utf16(text);
}

}  // namespace

std::string system_message(DWORD code) {
  std::string text = formatted(code);
  char number[40];
  std::snprintf(number, sizeof number, "(os error %lu)", static_cast<unsigned long>(code));
  // With no text the result is the number alone, such as "(os error 5)".
  return text.empty() ? number : text + " " + number;
}

Error win32_error(std::string_view what, DWORD code) {
  return Error{std::string(what) + ": " + system_message(code)};
}

Error last_error(std::string_view what) { return win32_error(what, GetLastError()); }

Error hresult_error(std::string_view what, HRESULT result) {
  // HRESULTs that wrap a Win32 code read better as that code's message.
  if (HRESULT_FACILITY(result) == FACILITY_WIN32)
    return win32_error(what, static_cast<DWORD>(HRESULT_CODE(result)));
  std::string text = formatted(static_cast<DWORD>(result));
  char number[40];
  // The code is printed as eight upper-case hex digits, so 0x1 prints as "(HRESULT 0x00000001)".
  std::snprintf(number, sizeof number, "(HRESULT 0x%08lX)", static_cast<unsigned long>(result));
  return Error{std::string(what) + ": " + (text.empty() ? number : text + " " + number)};
}

}  // namespace korrid::platform::win32

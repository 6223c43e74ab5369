// The parts of the Windows tray that decide something, for the tray's file
// and its tests.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace korrid::shell {

struct Runtime;

namespace win32 {

enum class TrayAction { None, OpenMenu };

// What a version-4 tray callback's event (LOWORD of its lParam) does.
TrayAction tray_action(UINT event);

// `text` in a fixed field of `size` units with its NUL; a text too long is
// cut at a code point boundary and ends in an ellipsis.
void fit_text(wchar_t* field, std::size_t size, std::wstring_view text);

// How often the icon `id` was offered to the notification area: once at its
// build, again on TaskbarCreated and on a few timed tries until it is in.
int tray_add_attempts(const Runtime& runtime, std::string_view id);

// Raises the balloon of the first tray icon; fails without one.
Result<void> show_balloon(Runtime& runtime, const std::string& title, const std::string& body);

}  // namespace win32
}  // namespace korrid::shell

// Text at the border between Windows (UTF-16, not always well-formed) and
// the rest of the program (UTF-8).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korrid::platform::win32 {

// Every unpaired surrogate becomes U+FFFD: Windows names (paths, variables,
// registry text) are sequences of 16-bit units that need not be valid UTF-16.
std::string utf8_from_utf16(std::wstring_view text);

// None when the text holds an unpaired surrogate.
std::optional<std::string> strict_utf8_from_utf16(std::wstring_view text);

// The same text with every unpaired surrogate replaced by U+FFFD, for text
// handed on to another program.
std::wstring well_formed_utf16(std::wstring_view text);

// `argument` as it stands in a command line that CommandLineToArgvW and the
// C runtime split back into exactly that argument (not for the program
// name, which is read up to the next quote, without escapes).
std::wstring quote_command_line_argument(std::wstring_view argument);

// None when the bytes are not well-formed UTF-8 (overlong forms, encoded
// surrogates, values above U+10FFFF, truncated sequences).
std::optional<std::wstring> utf16_from_utf8(std::string_view text);

}  // namespace korrid::platform::win32

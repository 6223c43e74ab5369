#include "idna.h"

#include <windows.h>
#include <winnls.h>

#include <climits>
#include <vector>

namespace url::idna {
namespace {

// Windows has IdnToAscii, IDNA2008 with the UTS #46 mapping from Windows 8
// on. It has no switches for the options the URL Standard picks: flags 0
// (no IDN_USE_STD3_ASCII_RULES, no IDN_ALLOW_UNASSIGNED) comes closest, but
// it maps the four deviation characters the transitional way, checks label
// and domain lengths and hyphens, and applies its own Bidi rules. Calling it
// per label spares the domain-length check and empty labels; labels of
// plain ASCII that are not Punycode are what UTS #46 makes of them without
// asking the system: the same letters in lower case. A Punycode label
// ("xn--") must decode to something other than plain ASCII that the system
// accepts in turn, which stands in for UTS #46's validity check of the
// decoded label (encoding it back would not do: the deviation characters
// come back mapped).

bool is_label_separator(wchar_t c) {
  // U+002E and the three characters UTS #46 maps to it.
  return c == L'.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61;
}

bool is_ascii(std::wstring_view label) {
  for (wchar_t c : label)
    if (c >= 0x80) return false;
  return true;
}

bool is_punycode(std::wstring_view label) {
  return label.size() >= 4 && (label[0] == L'x' || label[0] == L'X') &&
         (label[1] == L'n' || label[1] == L'N') && label[2] == L'-' && label[3] == L'-';
}

std::wstring lower_ascii(std::wstring text) {
  for (wchar_t& c : text)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return text;
}

using IdnFunction = int(WINAPI*)(DWORD, LPCWSTR, int, LPWSTR, int);

std::optional<std::wstring> convert(IdnFunction function, std::wstring_view text) {
  if (text.empty() || text.size() > INT_MAX) return std::nullopt;
  int input = static_cast<int>(text.size());
  int needed = function(0, text.data(), input, nullptr, 0);
  if (needed <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(needed), L'\0');
  int written = function(0, text.data(), input, out.data(), needed);
  if (written <= 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::optional<std::wstring> label_to_ascii(std::wstring_view label) {
  if (is_ascii(label) && !is_punycode(label)) return lower_ascii(std::wstring(label));
  std::optional<std::wstring> ascii;
  if (is_punycode(label)) {
    std::wstring lower = lower_ascii(std::wstring(label));
    auto decoded = convert(&IdnToUnicode, lower);
    if (!decoded || is_ascii(*decoded) || !convert(&IdnToAscii, *decoded)) return std::nullopt;
    return lower;
  } else {
    ascii = convert(&IdnToAscii, label);
  }
  if (!ascii || !is_ascii(*ascii)) return std::nullopt;
  return lower_ascii(std::move(*ascii));
}

}  // namespace

std::optional<std::string> uts46_to_ascii(std::string_view domain) {
  if (domain.size() > INT_MAX) return std::nullopt;
  int size = static_cast<int>(domain.size());
  std::wstring wide;
  if (size > 0) {
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, domain.data(), size, nullptr, 0);
    if (length <= 0) return std::nullopt;
    wide.resize(static_cast<std::size_t>(length));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, domain.data(), size, wide.data(), length);
  }

  std::string out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= wide.size(); ++i) {
    if (i < wide.size() && !is_label_separator(wide[i])) continue;
    auto label = label_to_ascii(std::wstring_view(wide).substr(start, i - start));
    if (!label) return std::nullopt;
    for (wchar_t c : *label) out.push_back(static_cast<char>(c));
    if (i < wide.size()) out.push_back('.');
    start = i + 1;
  }
  return out;
}

}  // namespace url::idna

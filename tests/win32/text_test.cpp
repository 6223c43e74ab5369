// UTF-16 from Windows is a sequence of 16-bit units that need not pair up.
#include <gtest/gtest.h>

#include "platform/win32/text_win32.h"

namespace {

using namespace korrid::platform::win32;

// Checks conversion between Windows UTF-16 and UTF-8 against two tables of cases. Each UTF-16 case
// is converted leniently, where unpaired surrogates become U+FFFD, and strictly, where they yield
// nullopt. It is then repaired with well_formed_utf16 and converted again. Each UTF-8 case must
// convert to UTF-16 only when it is well formed.
struct Utf16Case {
  const char* name;
  std::wstring utf16;
  std::string lenient;                  // unpaired surrogates as U+FFFD
  std::optional<std::string> strict;    // none when there is an unpaired surrogate
};

// Surrogates pair only as a high unit directly followed by a low one. In "high then high then
// low", the first D800 meets another high, so it alone becomes EF BF BD, while D834 DD1E still
// decodes to one four-byte character.
const Utf16Case kUtf16Cases[] = {
    {"empty", L"", "", ""},
    {"ASCII", L"C:\\Program Files\\x.exe", "C:\\Program Files\\x.exe", "C:\\Program Files\\x.exe"},
    {"two-byte", L"Z\u00fcrich", "Z\xc3\xbcrich", "Z\xc3\xbcrich"},
    {"three-byte, last BMP unit", L"\u20ac\uffff", "\xe2\x82\xac\xef\xbf\xbf", "\xe2\x82\xac\xef\xbf\xbf"},
    {"surrogate pair", L"\xd834\xdd1e", "\xf0\x9d\x84\x9e", "\xf0\x9d\x84\x9e"},
    {"highest code point", L"\xdbff\xdfff", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
    {"lone high at end", L"a\xd800", "a\xef\xbf\xbd", std::nullopt},
    {"lone low", L"\xdc00z", "\xef\xbf\xbdz", std::nullopt},
    {"high then high then low", L"\xd800\xd834\xdd1e", "\xef\xbf\xbd\xf0\x9d\x84\x9e", std::nullopt},
    {"low then high (reversed pair)", L"\xdd1e\xd834", "\xef\xbf\xbd\xef\xbf\xbd", std::nullopt},
    {"NUL inside", std::wstring(L"a\0b", 3), std::string("a\0b", 3), std::string("a\0b", 3)},
};

TEST(Utf16ToUtf8, UnpairedSurrogatesBecomeReplacementOrNothing) {
  for (const auto& c : kUtf16Cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8_from_utf16(c.utf16), c.lenient);
    EXPECT_EQ(strict_utf8_from_utf16(c.utf16), c.strict);
    // Handing text on keeps it UTF-16, with the same replacements.
    EXPECT_EQ(utf8_from_utf16(well_formed_utf16(c.utf16)), c.lenient);
    // After repair no unpaired surrogate remains, so strict conversion must succeed even for the
    // cases whose strict value is nullopt.
    EXPECT_TRUE(strict_utf8_from_utf16(well_formed_utf16(c.utf16)).has_value());
  }
}

struct Utf8Case {
  const char* name;
  std::string utf8;
  std::optional<std::wstring> utf16;
};

// Rejected inputs include overlong forms, an encoded surrogate (ED A0 80 would be U+D800), values
// beyond U+10FFFF, and lead bytes without enough continuation bytes.
const Utf8Case kUtf8Cases[] = {
    {"ASCII", "korrid", L"korrid"},
    {"two-byte", "\xc3\xbc", L"\u00fc"},
    {"four-byte", "\xf0\x9d\x84\x9e", L"\xd834\xdd1e"},
    {"overlong slash", "\xc0\xaf", std::nullopt},
    {"overlong three-byte", "\xe0\x80\xaf", std::nullopt},
    {"encoded surrogate", "\xed\xa0\x80", std::nullopt},
    {"above U+10FFFF", "\xf4\x90\x80\x80", std::nullopt},
    {"truncated", "\xe2\x82", std::nullopt},
    {"lone continuation", "\x80", std::nullopt},
    {"invalid lead byte", "\xff", std::nullopt},
    {"continuation replaced by ASCII", "\xc3" "a", std::nullopt},
};

TEST(Utf8ToUtf16, OnlyWellFormedUtf8Converts) {
  for (const auto& c : kUtf8Cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf16_from_utf8(c.utf8), c.utf16);
  }
}

}  // namespace

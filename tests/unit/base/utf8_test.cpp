// The one UTF-8 rule of the tree: what is well-formed, and what replaces
// the rest.
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace korrid {
namespace {

TEST(Utf8, AcceptsWellFormedAndRejectsTheRest) {
  struct Case {
    std::string_view bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xC3\xA9t\xC3\xA9", true},            // été
      {"\xE2\x82\xAC", true},                 // €
      {"\xF0\x9F\x98\x80", true},             // U+1F600
      {"\xF4\x8F\xBF\xBF", true},             // U+10FFFF
      {"\xFF", false},
      {"\xC3", false},                        // truncated
      {"\xC0\xAF", false},                    // overlong '/'
      {"\xE0\x80\xAF", false},                // overlong
      {"\xED\xA0\x80", false},                // surrogate U+D800
      {"\xF4\x90\x80\x80", false},            // above U+10FFFF
      {"a\x80z", false},                      // stray continuation
      {std::string_view("a\0b", 3), true},    // NUL is a character
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(Utf8, ReplacesWhatIsNotUtf8) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"/home/u/Downloads/r.pdf", "/home/u/Downloads/r.pdf"},
      {"/d/caf\xC3\xA9", "/d/caf\xC3\xA9"},
      {"/d/\xFF.pdf", "/d/\xEF\xBF\xBD.pdf"},
      {"/d/\xC3", "/d/\xEF\xBF\xBD"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                 // one maximal subpart
      {"\xE2\x82x", "\xEF\xBF\xBDx"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: three parts
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_replace_invalid(c.in), c.out) << c.in;
}

// What cutting text at a byte keeps whole: the character the byte is in
// starts there or before.
TEST(Utf8, FindsTheStartOfTheCharacterABytesIsIn) {
  struct Case {
    std::string_view text;
    std::size_t at, start;
  };
  const Case cases[] = {
      {"abc", 2, 2},
      {"a\xC3\xA9", 1, 1},          // the lead byte itself
      {"a\xC3\xA9", 2, 1},          // its continuation
      {"\xF0\x9F\x98\x80z", 3, 0},  // the last of four
      {"\xF0\x9F\x98\x80z", 4, 4},
      {"\x80\x80", 1, 0},            // stray continuations stop at the front
      {"ab", 2, 2},                  // the end is a boundary
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_sequence_start(c.text, c.at), c.start) << c.text << " " << c.at;
}

}  // namespace
}  // namespace korrid

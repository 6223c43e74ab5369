#include "app/text.h"

#include <gtest/gtest.h>

namespace korrid::app {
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

TEST(Utf8, TrimsUnicodeWhiteSpaceButNotTheByteOrderMark) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"  x  ", "x"},
      {"\t\n\v\f\rx\r", "x"},
      {"\xC2\x85x\xC2\xA0", "x"},              // NEL, NBSP
      {"\xE3\x80\x80x\xE2\x80\xA8", "x"},      // ideographic space, line separator
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},      // U+FEFF is not White_Space
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},      // zero-width space neither
      {"a b", "a b"},
      {"   ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace korrid::app

#include "app/text.h"

#include <gtest/gtest.h>

namespace korrid::app {
namespace {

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

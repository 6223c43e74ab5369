/*
 * Tests print_file_name, which turns a page title into a file name. It checks that a slash becomes
 * an underscore, that an empty title gives a default name, and that the name is cut so that adding
 * an extension stays within 255 bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/window_setup.h"

namespace korrid::app {
namespace {

TEST(PrintFileName, IsThePageTitleAsOnePlainNameWithRoomForItsExtension) {
  struct Case {
    const char* name;
    std::string title;
    std::string expected;
  };
  const Case cases[] = {
      {"a plain title", "Invoice 2026-12", "Invoice 2026-12"},
      {"no title", "", "Tarnowell Korrid"},
      {"a slash would make a folder", "Q3/2026: figures", "Q3_2026: figures"},
      {"a title with a dot keeps it", "v1.2 notes", "v1.2 notes"},
  };
  for (const auto& c : cases) EXPECT_EQ(print_file_name(c.title), c.expected) << c.name;
  // The printer adds ".pdf": the whole stays within a folder's 255 bytes.
  const std::string long_name = print_file_name(std::string(400, 'x'));
  // 400 bytes are cut to 251, which leaves exactly 4 for ".pdf".
  EXPECT_EQ(long_name.size() + 4, 255u);
  const std::string long_multibyte = print_file_name(std::string(300, 'x') + "\xc3\xa9");
  // Only an upper bound is checked, so the trailing non-ASCII bytes may make the name come out
  // shorter than 251.
  EXPECT_LE(long_multibyte.size() + 4, 255u);
}

}  // namespace
}  // namespace korrid::app

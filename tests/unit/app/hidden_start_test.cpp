/*
 * Tests start_hidden_requested, which reports whether any argv entry, the program path included,
 * is exactly "--hidden".
 */
#include "app/hidden_start.h"

#include <gtest/gtest.h>

#include <vector>

namespace korrid::app {
namespace {

TEST(StartHidden, MatchesOnlyTheWholeExactSwitchAnywhere) {
  struct Case {
    std::vector<const char*> argv;
    bool hidden;
  };
  // Entries that differ in case, dashes, suffix or a trailing space do not count, and an empty
  // argv asks for nothing.
  const Case cases[] = {
      {{"korrid-cloud"}, false},
      {{"korrid-cloud", "--hidden"}, true},
      {{"korrid-cloud", "x", "--hidden", "y"}, true},
      {{"--hidden"}, true},  // the program path counts too
      {{"korrid-cloud", "--HIDDEN"}, false},
      {{"korrid-cloud", "-hidden"}, false},
      {{"korrid-cloud", "--hidden=1"}, false},
      {{"korrid-cloud", "--hidden "}, false},
      {{"korrid-cloud", "hidden"}, false},
      {{"korrid-cloud", ""}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    std::string shown;
    // Brackets mark each argument's bounds, so a trailing space or an empty argument shows in the
    // failure message.
    for (auto* a : c.argv) shown += std::string("[") + a + "]";
    EXPECT_EQ(start_hidden_requested(c.argv), c.hidden) << shown;
  }
}

}  // namespace
}  // namespace korrid::app

#include "app/lifecycle.h"

#include <gtest/gtest.h>

namespace korrid::app {
namespace {

TEST(RunEvents, OnlyExitRequestsWithoutAStatusAreVetoed) {
  struct Case {
    std::optional<int> status;
    bool vetoed;
  };
  const Case cases[] = {
      {std::nullopt, true},
      {0, false},
      {3, false},
  };
  for (const auto& c : cases) {
    shell::RunEvent event(c.status);
    shell::AppHandle app(nullptr);
    on_run_event(app, event);
    EXPECT_EQ(event.exit_prevented(), c.vetoed) << "status " << c.status.value_or(-1);
  }
}

}  // namespace
}  // namespace korrid::app

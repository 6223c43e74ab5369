#include "app/lifecycle.h"

#include <gtest/gtest.h>

#include "access.h"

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
  // As the shell offers the request and reads the answer.
  for (const auto& c : cases) {
    shell::RunEvent event = shell::Access::run_event(c.status);
    shell::AppHandle app = shell::Access::handle(nullptr);
    on_run_event(app, event);
    EXPECT_EQ(shell::Access::exit_prevented(event), c.vetoed) << "status " << c.status.value_or(-1);
  }
}

}  // namespace
}  // namespace korrid::app

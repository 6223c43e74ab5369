#include "app/lifecycle.h"

#include <gtest/gtest.h>

namespace korrid::app {
namespace {

TEST(RunEvents, OnlyExitRequestsWithoutAStatusAreVetoed) {
  struct Case {
    shell::RunEvent::Kind kind;
    std::optional<int> status;
    bool vetoed;
  };
  const Case cases[] = {
      {shell::RunEvent::Kind::ExitRequested, std::nullopt, true},
      {shell::RunEvent::Kind::ExitRequested, 0, false},
      {shell::RunEvent::Kind::ExitRequested, 3, false},
      {shell::RunEvent::Kind::Ready, std::nullopt, false},
  };
  for (const auto& c : cases) {
    shell::RunEvent event(c.kind, c.status);
    shell::AppHandle app(nullptr);
    on_run_event(app, event);
    EXPECT_EQ(event.exit_prevented(), c.vetoed)
        << static_cast<int>(c.kind) << " status " << c.status.value_or(-1);
  }
}

}  // namespace
}  // namespace korrid::app

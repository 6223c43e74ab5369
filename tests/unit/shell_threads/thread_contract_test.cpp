// AppHandle::spawn and AppHandle::exit from threads other than the UI
// thread, with the real shell of the platform the tests are built for (GTK
// on an X server of the run's own; Win32 under Wine): tasks and the exit run
// on the UI thread, in the order they were asked for, and the process ends
// with the status asked for, whether the loop runs yet or not.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "thread_probe_run.h"

namespace korrid {
namespace {

using test::run_thread_probe;

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

TEST(ThreadContract, BeforeTheLoopAnotherThreadReturnsAndTheUiThreadRunsTheTaskThenTheExit) {
  auto run = run_thread_probe("before-loop");
  ASSERT_TRUE(run) << run.error().text;
  // The calling thread gets its calls back; the tasks and the exit wait for
  // the loop, and come after the setup hook, on the UI thread, in order.
  EXPECT_EQ(run->lines,
            (std::vector<std::string>{"returned", "ready ui", "task ui", "exit 7 ui tasks 1 elsewhere 0"}))
      << joined(run->lines);
  EXPECT_EQ(run->status, 7);
}

TEST(ThreadContract, WhileTheLoopRunsTasksAskedForBeforeTheExitAllRunFirstOnTheUiThread) {
  auto run = run_thread_probe("running");
  ASSERT_TRUE(run) << run.error().text;
  EXPECT_EQ(run->lines, (std::vector<std::string>{"ready ui", "exit 5 ui tasks 100 elsewhere 0"}))
      << joined(run->lines);
  EXPECT_EQ(run->status, 5);
}

TEST(ThreadContract, ConcurrentExitsEndTheProcessOnceFromTheUiThread) {
  auto run = run_thread_probe("concurrent");
  ASSERT_TRUE(run) << run.error().text;
  ASSERT_EQ(run->lines.size(), 2u) << joined(run->lines);
  EXPECT_EQ(run->lines[0], "ready ui");
  // The first exit to arrive ends the process; every task before it ran on
  // the UI thread, among them at least those its own thread asked for first.
  int tasks = -1;
  char thread[8] = {};
  int elsewhere = -1;
  int status = -1;
  ASSERT_EQ(std::sscanf(run->lines[1].c_str(), "exit %d %7s tasks %d elsewhere %d", &status, thread, &tasks,
                        &elsewhere),
            4)
      << run->lines[1];
  EXPECT_EQ(status, 3);
  EXPECT_STREQ(thread, "ui");
  EXPECT_GE(tasks, 50);
  EXPECT_EQ(elsewhere, 0);
  EXPECT_EQ(run->status, 3);
}

}  // namespace
}  // namespace korrid

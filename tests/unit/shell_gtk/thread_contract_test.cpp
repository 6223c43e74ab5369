// AppHandle::spawn and AppHandle::exit from threads other than the UI
// thread, with the real GTK shell on an X server of the test's own: tasks and
// the exit run on the UI thread, in the order they were asked for, and the
// process ends with the status asked for, whether the loop runs yet or not.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform_freedesktop/child_process.h"

namespace korrid {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

// An X server for one test; its display number is what it writes first.
class XServer {
 public:
  XServer() : server_({"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"}) {
    if (auto number = server_.next_line(20s)) display_ = ":" + *number;
  }
  const std::string& display() const { return display_; }

 private:
  ChildProcess server_;
  std::string display_;
};

struct Run {
  std::vector<std::string> lines;
  std::optional<int> status;
};

Run run_probe(const XServer& x, const std::string& mode) {
  // No session bus: the shell then uses none, and GLib starts none.
  ChildProcess probe({KORRID_THREAD_PROBE, mode}, {{"DISPLAY", x.display()},
                                                   {"WAYLAND_DISPLAY", std::nullopt},
                                                   {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
                                                   {"NO_AT_BRIDGE", "1"}});
  Run run;
  while (auto line = probe.next_line(20s)) run.lines.push_back(*line);
  run.status = probe.wait(20s);
  return run;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

class ThreadContract : public ::testing::Test {
 protected:
  void SetUp() override {
    if (x_.display().empty()) GTEST_FAIL() << "Xvfb did not start";
  }
  XServer x_;
};

TEST_F(ThreadContract, BeforeTheLoopAnotherThreadReturnsAndTheUiThreadRunsTheTaskThenTheExit) {
  auto run = run_probe(x_, "before-loop");
  // The calling thread gets its calls back; the task and the exit wait for
  // the loop, and come after its Ready and setup, on the UI thread.
  EXPECT_EQ(run.lines, (std::vector<std::string>{"returned", "ready ui", "exit 7 ui tasks 1 elsewhere 0"}))
      << joined(run.lines);
  EXPECT_EQ(run.status, 7);
}

TEST_F(ThreadContract, WhileTheLoopRunsTasksAskedForBeforeTheExitAllRunFirstOnTheUiThread) {
  auto run = run_probe(x_, "running");
  EXPECT_EQ(run.lines, (std::vector<std::string>{"ready ui", "exit 5 ui tasks 100 elsewhere 0"}))
      << joined(run.lines);
  EXPECT_EQ(run.status, 5);
}

TEST_F(ThreadContract, ConcurrentExitsEndTheProcessOnceFromTheUiThread) {
  auto run = run_probe(x_, "concurrent");
  ASSERT_EQ(run.lines.size(), 2u) << joined(run.lines);
  EXPECT_EQ(run.lines[0], "ready ui");
  // The first exit to arrive ends the process; every task before it ran on
  // the UI thread, among them at least those its own thread asked for first.
  int tasks = -1;
  char thread[8] = {};
  int elsewhere = -1;
  int status = -1;
  ASSERT_EQ(std::sscanf(run.lines[1].c_str(), "exit %d %7s tasks %d elsewhere %d", &status, thread, &tasks,
                        &elsewhere),
            4)
      << run.lines[1];
  EXPECT_EQ(status, 3);
  EXPECT_STREQ(thread, "ui");
  EXPECT_GE(tasks, 50);
  EXPECT_EQ(elsewhere, 0);
  EXPECT_EQ(run.status, 3);
}

}  // namespace
}  // namespace korrid

// Runs thread_probe with the real shell of the platform the tests are built
// for, as that platform starts an application, and collects what it says.
// One implementation per platform: thread_probe_run_gtk.cpp starts it on an
// X server of its own, thread_probe_run_win32.cpp under the test's Wine.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace korrid::test {

struct ProbeRun {
  std::vector<std::string> lines;
  // None when the probe had not ended in time and was killed.
  std::optional<int> status;
};

// An error when the probe, or what it needs to run, could not be started.
Result<ProbeRun> run_thread_probe(std::string_view mode);

}  // namespace korrid::test

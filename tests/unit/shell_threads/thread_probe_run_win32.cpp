#include <chrono>

#include "support.h"
#include "thread_probe_run.h"

namespace korrid::test {

// A GUI program like korrid-cloud.exe, started by this test program under
// its Wine; it says what it says into the file Process keeps.
Result<ProbeRun> run_thread_probe(std::string_view mode) {
  auto probe = Process::start(test_folder() / L"korrid_win32_thread_probe.exe", {wide(std::string(mode))});
  if (!probe.started()) return fail("korrid_win32_thread_probe.exe did not start");
  ProbeRun run;
  if (auto status = probe.wait(std::chrono::seconds(20))) run.status = static_cast<int>(*status);
  run.lines = split_lines(probe.output());
  return run;
}

}  // namespace korrid::test

#include <chrono>
#include <optional>
#include <string>

#include "platform_freedesktop/child_process.h"
#include "thread_probe_run.h"

namespace korrid::test {

namespace {

// An X server for one run; its display number is what it writes first.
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

}  // namespace

Result<ProbeRun> run_thread_probe(std::string_view mode) {
  XServer x;
  if (x.display().empty()) return fail("Xvfb did not start");
  // No session bus: the shell then uses none, and GLib starts none.
  ChildProcess probe({KORRID_THREAD_PROBE, std::string(mode)}, {{"DISPLAY", x.display()},
                                                                {"WAYLAND_DISPLAY", std::nullopt},
                                                                {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
                                                                {"NO_AT_BRIDGE", "1"}});
  ProbeRun run;
  while (auto line = probe.next_line(20s)) run.lines.push_back(*line);
  run.status = probe.wait(20s);
  return run;
}

}  // namespace korrid::test

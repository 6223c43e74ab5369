// A tiny program that takes the single-instance guard the way the
// application does, for tests that need real, separate processes.
//
//   guard_probe [--at <CLOCK_MONOTONIC ns>] <application id> [arguments...]
//
// Waits until the given instant when asked (so that several probes start
// at once), then prints one of
//   primary                       and runs a GLib main loop until SIGTERM,
//                                 printing for every hand-over received:
//   hand-over<TAB>cwd<TAB>token<TAB>arg...
//   handed-over                   the instance took it; ends with status 0
//   not-taken                     it refused it or did not answer in time;
//                                 ends with status 0
//   error: <text>                 and ends with status 101
// The token is taken from GUARD_PROBE_TOKEN.
#include <glib-unix.h>
#include <glib.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <variant>

#include "platform/instance_guard.h"

namespace {

void print_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "--at") == 0) {
    long long at = std::atoll(argv[2]);
    timespec when{static_cast<time_t>(at / 1000000000), static_cast<long>(at % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) != 0) {
    }
    first = 3;
  }
  if (first >= argc) {
    print_line("error: usage: guard_probe [--at ns] <application id> [arguments...]");
    return 2;
  }
  korrid::platform::HandOver self;
  for (int i = first + 1; i < argc; ++i) self.arguments.emplace_back(argv[i]);
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd)) self.working_directory = cwd;
  if (const char* token = std::getenv("GUARD_PROBE_TOKEN")) self.activation_token = token;

  auto acquired = korrid::platform::acquire_instance_guard(
      argv[first], std::move(self), [](korrid::platform::HandOver hand_over) {
        std::string line = "hand-over\t" + hand_over.working_directory + "\t" + hand_over.activation_token;
        for (const auto& argument : hand_over.arguments) line += "\t" + argument;
        print_line(line);
      });
  if (!acquired) {
    print_line("error: " + acquired.error().text);
    return 101;
  }
  if (auto* handed = std::get_if<korrid::platform::HandedOver>(&*acquired)) {
    print_line(handed->acknowledged ? "handed-over" : "not-taken");
    return 0;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGTERM, [](gpointer data) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(data));
    return G_SOURCE_REMOVE;
  }, loop);
  print_line("primary");
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return 0;
}

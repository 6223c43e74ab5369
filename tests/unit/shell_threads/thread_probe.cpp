// Plays an application that calls AppHandle::spawn and AppHandle::exit from
// threads of its own, with the platform's real shell, and says on standard
// output on which thread each task, each event and the exit ran:
//
//   thread_probe before-loop   another thread spawns and exits before the
//                              loop runs, and returns from both
//   thread_probe running       another thread spawns tasks and exits while
//                              the loop runs
//   thread_probe concurrent    several threads spawn and exit at once,
//                              while the UI thread spawns too
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/app.h"

namespace {

using namespace korrid;

std::thread::id ui_thread;
std::mutex output;

const char* where() { return std::this_thread::get_id() == ui_thread ? "ui" : "other"; }

void say(const std::string& line) {
  std::lock_guard guard(output);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Tasks that ran, and how many of them off the UI thread.
std::atomic<int> tasks_run = 0;
std::atomic<int> tasks_elsewhere = 0;

void spawn_counted(const shell::AppHandle& app) {
  app.spawn([] {
    ++tasks_run;
    if (std::this_thread::get_id() != ui_thread) ++tasks_elsewhere;
  });
}

// The exit request is where the shell cleans up and ends the process.
void on_run_event(shell::AppHandle&, shell::RunEvent& event) {
  say("exit " + std::to_string(event.exit_status().value_or(-1)) + " " + where() + " tasks " +
      std::to_string(tasks_run) + " elsewhere " + std::to_string(tasks_elsewhere));
}

// An application holds its handle from the moment its services are set up.
class HandleKeeper final : public shell::Service {
 public:
  explicit HandleKeeper(std::optional<shell::AppHandle>& kept) : kept_(kept) {}
  std::string_view name() const override { return "handle keeper"; }
  Result<void> initialize(shell::AppHandle& app) override {
    kept_ = app;
    return {};
  }

 private:
  std::optional<shell::AppHandle>& kept_;
};

int run(std::string_view mode) {
  shell::AppManifest manifest;
  manifest.display_name = "Thread Probe";
  manifest.application_id = "com.tarnowell.KorridCloud.ThreadProbe";
  if (mode != "running" && mode != "concurrent" && mode != "before-loop") return 2;
  shell::AppBuilder builder;
  std::optional<shell::AppHandle> handle;
  builder.service(std::make_unique<HandleKeeper>(handle));
  std::vector<std::thread> threads;
  // The setup hook runs at the loop's first turn: the application is ready.
  builder.setup([&](shell::AppHandle& app) -> Result<void> {
    say(std::string("ready ") + where());
    if (mode == "running") {
      threads.emplace_back([app] {
        for (int i = 0; i < 100; ++i) spawn_counted(app);
        app.exit(5);
      });
    } else if (mode == "concurrent") {
      for (int t = 0; t < 8; ++t) {
        threads.emplace_back([app] {
          for (int i = 0; i < 50; ++i) spawn_counted(app);
          app.exit(3);
          for (int i = 0; i < 50; ++i) spawn_counted(app);
        });
      }
      for (int i = 0; i < 50; ++i) spawn_counted(app);
    }
    return {};
  });
  auto app = std::move(builder).build(std::move(manifest));
  if (!app) {
    say("error " + app.error().text);
    return 4;
  }
  if (mode == "before-loop") {
    std::thread([handle = *handle] {
      handle.spawn([] { say(std::string("task ") + where()); });
      spawn_counted(handle);
      handle.exit(7);
      say("returned");
    }).join();
  }
  app->run(&on_run_event);
}

}  // namespace

int main(int argc, char** argv) {
  ui_thread = std::this_thread::get_id();
  if (argc != 2) return 2;
  return run(argv[1]);
}

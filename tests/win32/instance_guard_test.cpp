// The single-instance guard between real processes (the helper program in
// its guard roles) and within this one.
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/instance_guard.h"
#include "platform/win32/handles_win32.h"
#include "support.h"
#include "win32/instance_guard_win32.h"

namespace {

using namespace korrid;
using namespace korrid::test;
using namespace std::chrono_literals;

// A guard identity of its own for each test, so that tests never meet.
std::string unique_id(const char* what) {
  return std::string("com.tarnowell.KorridCloud.Test.") + what + "." + std::to_string(GetCurrentProcessId());
}

std::vector<std::wstring> guard_arguments(const std::string& id, const fs::path& report, int seconds, int count) {
  return {L"guard", wide(id), report.native(), std::to_wstring(seconds), std::to_wstring(count)};
}

long count_lines(const std::vector<std::string>& lines, const std::string& line) {
  return std::count(lines.begin(), lines.end(), line);
}

TEST(SingleInstance, LaunchesAtTheSameTimeLeaveOneRunning) {
  ScratchFolder folder;
  const std::string id = unique_id("together");
  constexpr int kLaunches = 3;
  std::vector<Process> processes;
  std::vector<fs::path> reports;
  for (int i = 0; i < kLaunches; ++i) {
    reports.push_back(folder.path() / ("report-" + std::to_string(i) + ".txt"));
    // The one that becomes the running instance waits for the others.
    processes.push_back(Process::start(probe_path(), guard_arguments(id, reports.back(), 20, kLaunches - 1)));
    ASSERT_TRUE(processes.back().started()) << "launch " << i << " did not start";
  }
  int primaries = 0, handed_over = 0, received = 0;
  for (int i = 0; i < kLaunches; ++i) {
    SCOPED_TRACE(i);
    auto status = processes[i].wait(30s);
    auto lines = read_lines(reports[i]);
    // What it had reported tells a hung hand-over from a hung primary.
    std::string reported;
    for (const auto& line : lines) reported += line + "; ";
    ASSERT_TRUE(status.has_value()) << "still running after reporting: " << reported << processes[i].output();
    EXPECT_EQ(*status, 0u) << processes[i].output();
    primaries += count_lines(lines, "primary");
    handed_over += count_lines(lines, "handed-over");
    received += count_lines(lines, "hand-over ui-thread");
    EXPECT_EQ(count_lines(lines, "hand-over other-thread"), 0) << "a hand-over ran off the UI thread";
  }
  EXPECT_EQ(primaries, 1);
  EXPECT_EQ(handed_over, kLaunches - 1);
  EXPECT_EQ(received, kLaunches - 1);
}

TEST(SingleInstance, AHandOverCarriesTheArgumentsAndTheWorkingDirectory) {
  ScratchFolder folder;
  ScratchFolder working(L" Arbeits\u00adordner \u00e4\u2713");
  const std::string id = unique_id("carry");
  const fs::path primary_report = folder.path() / "primary.txt";
  const fs::path second_report = folder.path() / "second.txt";
  auto primary = Process::start(probe_path(), guard_arguments(id, primary_report, 20, 1));
  ASSERT_TRUE(wait_for_line(primary_report, "primary", 15s));

  auto arguments = guard_arguments(id, second_report, 1, 0);
  const std::vector<std::wstring> extra = {L"--hidden", L"", L"with space", L"quote \" inside",
                                           L"trailing backslash\\", L"Z\u00fcrich \U0001D11E"};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  auto second = Process::start(probe_path(), arguments, working.path());
  EXPECT_EQ(second.wait(), 0u);
  EXPECT_EQ(primary.wait(), 0u);

  EXPECT_EQ(read_lines(second_report), std::vector<std::string>{"handed-over"});
  std::vector<std::string> expected = {"primary", "hand-over ui-thread", "cwd " + utf8(working.path().native()),
                                       "arg " + utf8(probe_path().native())};
  for (const auto& argument : arguments) expected.push_back("arg " + utf8(argument));
  expected.push_back("done 1");
  EXPECT_EQ(read_lines(primary_report), expected);
}

// The running instance holds the guard but nobody takes the hand-over: the
// second launch gives up after 10 seconds and still ends with status 0.
// `role` is the helper program's part as that running instance. One test
// each, so that ctest runs the two waits side by side.
void expect_give_up_after_ten_seconds(const wchar_t* role) {
  ScratchFolder folder;
  const std::string id = unique_id("silent");
  auto squatter = Process::start(probe_path(), {role, wide(id), L"30"});
  ASSERT_TRUE(squatter.started());
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (squatter.output().find("ready") == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  ASSERT_NE(squatter.output().find("ready"), std::string::npos) << squatter.output();

  const fs::path report = folder.path() / "second.txt";
  auto second = Process::start(probe_path(), guard_arguments(id, report, 1, 0));
  auto status = second.wait(30s);
  const auto waited = std::chrono::steady_clock::now() - second.started_at();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0u);
  EXPECT_EQ(read_lines(report), std::vector<std::string>{"not-taken"});
  EXPECT_GE(waited, 10s);
  EXPECT_LT(waited, 14s);
}

TEST(SingleInstance, GivesUpAfterTenSecondsWhenThePipeIsNeverRead) {
  expect_give_up_after_ten_seconds(L"silent-pipe");
}

TEST(SingleInstance, GivesUpAfterTenSecondsWhenThereIsNoPipeYet) {
  expect_give_up_after_ten_seconds(L"hold-mutex");
}

// A client of the pipe as any process of the user can make one.
platform::win32::UniqueHandle open_pipe(const std::wstring& name) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    auto pipe = platform::win32::owned_file(
        CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (pipe || GetLastError() != ERROR_PIPE_BUSY) return pipe;
    WaitNamedPipeW(name.c_str(), 100);
  }
  return {};
}

TEST(SingleInstance, SilentSlowAndBadClientsAreCutOffAndTheLaunchGoesThrough) {
  ScratchFolder folder;
  const std::string id = unique_id("crowded");
  const fs::path primary_report = folder.path() / "primary.txt";
  auto primary = Process::start(probe_path(), guard_arguments(id, primary_report, 30, 1));
  ASSERT_TRUE(wait_for_line(primary_report, "primary", 15s));
  auto names = platform::win32::instance_names(id);
  ASSERT_TRUE(names.has_value());

  // A message the instance reads whole and will not take is refused.
  {
    auto bad = open_pipe(names->pipe);
    ASSERT_TRUE(bad);
    const BYTE huge[4] = {0xff, 0xff, 0xff, 0x7f};
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(bad.get(), huge, 4, &done, nullptr));
    BYTE answer = 0;
    ASSERT_TRUE(ReadFile(bad.get(), &answer, 1, &done, nullptr));
    EXPECT_EQ(answer, 0x15);
  }

  // A client that connects and sends nothing, and one that sends a byte at
  // a time, both before the launch: each is cut off at its short deadline.
  auto silent = open_pipe(names->pipe);
  ASSERT_TRUE(silent);
  std::atomic<bool> stop = false;
  std::thread slow([&] {
    auto pipe = open_pipe(names->pipe);
    const BYTE message[12] = {8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (BYTE byte : message) {
      DWORD done = 0;
      if (stop || !pipe || !WriteFile(pipe.get(), &byte, 1, &done, nullptr)) break;
      std::this_thread::sleep_for(300ms);
    }
  });
  std::this_thread::sleep_for(200ms);

  const fs::path second_report = folder.path() / "second.txt";
  auto second = Process::start(probe_path(), guard_arguments(id, second_report, 1, 0));
  auto status = second.wait(15s);
  const auto waited = std::chrono::steady_clock::now() - second.started_at();
  stop = true;
  slow.join();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0u);
  EXPECT_EQ(read_lines(second_report), std::vector<std::string>{"handed-over"});
  EXPECT_LT(waited, 8s);
  EXPECT_EQ(primary.wait(), 0u);
  auto lines = read_lines(primary_report);
  EXPECT_EQ(count_lines(lines, "hand-over ui-thread"), 1);
  EXPECT_EQ(count_lines(lines, "done 1"), 1);
}

// Any process of the user can connect to the pipe and sit on it. A
// neighbour holding many connections, and making a new one whenever one is
// cut off, does not keep a real launch from handing over in time.
TEST(SingleInstance, ANeighbourHoldingManyConnectionsDoesNotKeepALaunchOut) {
  ScratchFolder folder;
  const std::string id = unique_id("neighbour");
  const fs::path primary_report = folder.path() / "primary.txt";
  auto primary = Process::start(probe_path(), guard_arguments(id, primary_report, 40, 1));
  ASSERT_TRUE(wait_for_line(primary_report, "primary", 15s));
  auto names = platform::win32::instance_names(id);
  ASSERT_TRUE(names.has_value());

  constexpr int kConnections = 48;
  std::atomic<bool> stop = false;
  std::atomic<int> connects = 0;
  std::vector<std::thread> neighbour;
  for (int i = 0; i < kConnections; ++i) {
    neighbour.emplace_back([&] {
      while (!stop) {
        auto pipe = platform::win32::owned_file(
            CreateFileW(names->pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        if (!pipe) {
          if (GetLastError() == ERROR_PIPE_BUSY) WaitNamedPipeW(names->pipe.c_str(), 100);
          else Sleep(10);
          continue;
        }
        ++connects;
        // Says nothing and holds on until the instance lets go.
        BYTE byte = 0;
        DWORD done = 0;
        ReadFile(pipe.get(), &byte, 1, &done, nullptr);
      }
    });
  }
  const auto crowded = std::chrono::steady_clock::now() + 10s;
  while (connects < kConnections && std::chrono::steady_clock::now() < crowded) std::this_thread::sleep_for(20ms);
  EXPECT_GE(connects, kConnections) << "the neighbour could not even connect";

  const fs::path second_report = folder.path() / "second.txt";
  auto second = Process::start(probe_path(), guard_arguments(id, second_report, 1, 0));
  auto status = second.wait(20s);
  const auto waited = std::chrono::steady_clock::now() - second.started_at();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0u);
  EXPECT_EQ(read_lines(second_report), std::vector<std::string>{"handed-over"});
  EXPECT_LT(waited, 10s);
  EXPECT_EQ(primary.wait(30s), 0u);
  stop = true;
  for (auto& thread : neighbour) thread.join();
  auto lines = read_lines(primary_report);
  EXPECT_EQ(count_lines(lines, "hand-over ui-thread"), 1);
  EXPECT_EQ(count_lines(lines, "done 1"), 1);
}

// Messages for the guard's window, dispatched by the caller as the window
// shell's loop will.
void pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done() && std::chrono::steady_clock::now() < end) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
}

TEST(SingleInstance, HandOversRunOnTheThreadThatTookTheGuardWhenItDispatches) {
  const std::string id = unique_id("in-process");
  std::vector<platform::HandOver> received;
  std::vector<DWORD> threads;
  auto acquired = platform::acquire_instance_guard(id, {}, [&](platform::HandOver hand_over) {
    threads.push_back(GetCurrentThreadId());
    received.push_back(std::move(hand_over));
  });
  ASSERT_TRUE(acquired.has_value()) << acquired.error().text;
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<platform::InstanceGuard>>(*acquired));

  std::atomic<bool> second_done = false;
  std::thread second([&] {
    platform::HandOver self{{"a.exe", "--hidden"}, "C:\\somewhere", "token-1"};
    auto result = platform::acquire_instance_guard(id, self, [](platform::HandOver) {});
    EXPECT_TRUE(result && std::holds_alternative<platform::HandedOver>(*result));
    second_done = true;
  });
  // Nothing is delivered while the thread does not dispatch.
  while (!second_done) std::this_thread::sleep_for(10ms);
  second.join();
  EXPECT_TRUE(received.empty());
  pump_until([&] { return !received.empty(); }, 5s);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(threads[0], GetCurrentThreadId());
  EXPECT_EQ(received[0].arguments, (std::vector<std::string>{"a.exe", "--hidden"}));
  EXPECT_EQ(received[0].working_directory, "C:\\somewhere");
  EXPECT_EQ(received[0].activation_token, "token-1");

  // Once the guard is gone the next launch takes it.
  acquired->emplace<platform::HandedOver>();
  auto next = platform::acquire_instance_guard(id, {}, [](platform::HandOver) {});
  ASSERT_TRUE(next.has_value()) << next.error().text;
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<platform::InstanceGuard>>(*next));
}

TEST(SingleInstance, ThePipeIsTheCurrentUsersAlone) {
  const std::string id = unique_id("security");
  auto acquired = platform::acquire_instance_guard(id, {}, [](platform::HandOver) {});
  ASSERT_TRUE(acquired.has_value()) << acquired.error().text;
  auto names = platform::win32::instance_names(id);
  auto user = platform::win32::current_user_sid();
  ASSERT_TRUE(names && user);

  platform::win32::UniqueHandle pipe = platform::win32::owned_file(
      CreateFileW(names->pipe.c_str(), READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(pipe) << "cannot open " << utf8(names->pipe);
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetSecurityInfo(pipe.get(), SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                            &owner, nullptr, &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  platform::win32::LocalPtr<void> owned(descriptor);
  EXPECT_TRUE(EqualSid(owner, user->data()));
  ASSERT_NE(dacl, nullptr);
  ASSERT_EQ(dacl->AceCount, 1);
  ACCESS_ALLOWED_ACE* ace = nullptr;
  ASSERT_TRUE(GetAce(dacl, 0, reinterpret_cast<void**>(&ace)));
  EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_TRUE(EqualSid(&ace->SidStart, user->data()));
}

// A pipe of the guard's name that someone else owns gets nothing: the
// second launch checks the owner before it writes.
TEST(SingleInstance, APipeOwnedBySomeoneElseIsNotTalkedTo) {
  const std::string id = unique_id("squatted");
  auto names = platform::win32::instance_names(id);
  ASSERT_TRUE(names.has_value());
  platform::win32::UniqueHandle mutex(CreateMutexW(nullptr, TRUE, names->mutex.c_str()));
  ASSERT_TRUE(mutex);

  // Owned by the Administrators group, which the user belongs to here.
  PSECURITY_DESCRIPTOR raw = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:BAD:(A;;GA;;;WD)", SDDL_REVISION_1, &raw,
                                                                   nullptr));
  platform::win32::LocalPtr<void> descriptor(raw);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
  platform::win32::UniqueHandle pipe = platform::win32::owned_file(CreateNamedPipeW(
      names->pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, &attributes));
  ASSERT_TRUE(pipe);

  const auto start = std::chrono::steady_clock::now();
  std::thread second([&] {
    auto result = platform::acquire_instance_guard(id, {{"secret argument"}, "C:\\", ""}, [](platform::HandOver) {});
    ASSERT_TRUE(result && std::holds_alternative<platform::HandedOver>(*result));
    EXPECT_FALSE(std::get<platform::HandedOver>(*result).acknowledged);
  });
  second.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "it waited as if nobody answered";
  // The second launch connected and left without writing a byte.
  DWORD available = 0;
  PeekNamedPipe(pipe.get(), nullptr, 0, nullptr, &available, nullptr);
  EXPECT_EQ(available, 0u);
  ReleaseMutex(mutex.get());
}

}  // namespace

// The running program's own path, its threads, and handing addresses to
// other programs.
#include <gtest/gtest.h>
#include <windows.h>

#include <stdexcept>

#include "platform/executable.h"
#include "platform/open_external.h"
#include "platform/thread.h"
#include "platform/win32/handles_win32.h"
#include "support.h"

namespace {

using namespace korrid;
using namespace korrid::test;
using namespace std::chrono_literals;

// Past MAX_PATH: check-long-path, since Wine starts no program at such a
// path from inside.
TEST(ExecutablePath, IsTheModuleFileAsStarted) {
  ScratchFolder folder(L" \u00e9\u2713");
  const fs::path program = folder.path() / L"Korrid Cloud" / L"probe copy \U0001D11E.exe";
  fs::create_directories(program.parent_path());
  ASSERT_TRUE(CopyFileW(probe_path().c_str(), program.c_str(), FALSE));
  const fs::path report = folder.path() / "path.txt";
  auto probe = Process::start(program, {L"print-path", report.native()});
  ASSERT_TRUE(probe.started()) << "cannot start " << utf8(program.native());
  ASSERT_EQ(probe.wait(), 0u) << probe.output();
  EXPECT_EQ(read_lines(report), std::vector<std::string>{utf8(program.native())});

  auto own = platform::executable_path();
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(own->filename(), L"korrid_win32_tests.exe");
}

// main's argv is in the ANSI code page under mingw, where these would be
// question marks; the application reads the UTF-16 command line instead.
TEST(CommandLine, ArgumentsComeFromTheUtf16CommandLineAsUtf8) {
  ScratchFolder folder;
  const fs::path report = folder.path() / "args.txt";
  const std::vector<std::wstring> arguments = {L"--hidden", L"r\u00e9sum\u00e9 \u2713", L"\U0001D11E", L"",
                                               L"a \"quoted\" one", L"--HIDDEN"};
  std::vector<std::wstring> all = {L"command-line", report.native()};
  all.insert(all.end(), arguments.begin(), arguments.end());
  auto probe = Process::start(probe_path(), all);
  ASSERT_TRUE(probe.started());
  ASSERT_EQ(probe.wait(), 0u) << probe.output();
  std::vector<std::string> expected = {"command-line", utf8(report.native())};
  for (const auto& argument : arguments) expected.push_back(utf8(argument));
  auto lines = read_lines(report);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines[0].ends_with("korrid_win32_probe.exe")) << lines[0];
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), expected);
}

using GetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PWSTR*);
using GetCurrentThreadStackLimitsFunction = void(WINAPI*)(PULONG_PTR, PULONG_PTR);

TEST(DedicatedThread, RunsTheWorkOnANamedThreadWithTheStackAskedForAndWaits) {
  constexpr std::size_t kStack = 8 * 1024 * 1024;
  const DWORD caller = GetCurrentThreadId();
  DWORD worker = caller;
  std::size_t stack = 0;
  std::wstring description;
  bool finished = false;
  auto result = platform::run_on_dedicated_thread("korrid-manifest", kStack, [&] {
    worker = GetCurrentThreadId();
    if (auto limits = platform::win32::system_function<GetCurrentThreadStackLimitsFunction>(
            L"kernel32.dll", "GetCurrentThreadStackLimits")) {
      ULONG_PTR low = 0, high = 0;
      limits(&low, &high);
      stack = high - low;
    }
    if (auto get = platform::win32::system_function<GetThreadDescriptionFunction>(L"kernel32.dll",
                                                                                  "GetThreadDescription")) {
      PWSTR text = nullptr;
      if (SUCCEEDED(get(GetCurrentThread(), &text)) && text) description = text;
      LocalFree(text);
    }
    Sleep(200);
    finished = true;
  });
  ASSERT_TRUE(result.has_value()) << result.error().text;
  EXPECT_TRUE(finished) << "returned before the work ended";
  EXPECT_NE(worker, caller);
  EXPECT_GE(stack, kStack);
  EXPECT_EQ(description, L"korrid-manifest");
}

TEST(DedicatedThread, AnExceptionInTheWorkBecomesAnError) {
  auto result = platform::run_on_dedicated_thread("korrid-failing", 1 << 20,
                                                  [] { throw std::runtime_error("the manifest broke"); });
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().text.find("the manifest broke"), std::string::npos) << result.error().text;
}

// A scheme of the test's own, handled by the helper program, stands in for
// the default browser. Wine's HKEY_CLASSES_ROOT is the machine's classes
// only (Windows merges in the user's), so the scheme is registered there.
TEST(OpenWithDefaultHandler, HandsTheAddressToTheSchemesProgram) {
  ScratchFolder folder;
  const fs::path report = folder.path() / "handler.txt";
  const std::wstring scheme = L"korrid-test-" + std::to_wstring(GetCurrentProcessId());
  const std::wstring classes = L"Software\\Classes\\" + scheme;
  struct Cleanup {
    std::wstring key;
    ~Cleanup() { RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str()); }
  } cleanup{classes};
  ASSERT_TRUE(write_registry_string(HKEY_LOCAL_MACHINE, classes, L"", L"URL:Korrid test"));
  ASSERT_TRUE(write_registry_string(HKEY_LOCAL_MACHINE, classes, L"URL Protocol", L""));
  ASSERT_TRUE(write_registry_string(HKEY_LOCAL_MACHINE, classes + L"\\shell\\open\\command", L"",
                                    command_line(probe_path(), {L"record-args", report.native()}) + L" \"%1\""));

  // No COM apartment here, unlike the UI thread: without a display Wine's
  // COM makes the test process wait seconds at exit.
  const std::string url = utf8(scheme) + ":open/r%C3%A9sum%C3%A9?x=1&y=\xc3\xa9#top";
  auto opened = platform::open_with_default_handler(url);
  ASSERT_TRUE(opened.has_value()) << opened.error().text;
  ASSERT_TRUE(wait_for_line(report, "end", 20s));
  EXPECT_EQ(read_lines(report), (std::vector<std::string>{url, "end"}));
}

}  // namespace

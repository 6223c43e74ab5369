// The Windows shell's own functions: the arithmetic of sizes and DPI, the
// tray's decisions, files that downloads write, and what the shell does with
// the engine's events. No WebView2 Runtime can run here: the engine is the
// double of engine_double.h, through whose events the shell's own
// subscriptions are run.
#include <gtest/gtest.h>
#include <windows.h>

#include <WebView2.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "app/origin_policy.h"
#include "app/page_recovery.h"
#include "platform/file_commit.h"
#include "platform/win32/error_win32.h"
#include "shell/app.h"
#include "shell/notification_service.h"
#include "shell/permissions.h"
#include "shell/tray_icon.h"
#include "engine_double.h"
#include "support.h"
#include "win32/desktop_win32.h"
#include "win32/download_win32.h"
#include "win32/events_win32.h"
#include "win32/runtime_win32.h"
#include "win32/tray_icon_win32.h"
#include "win32/window_class_win32.h"

// The loader's functions as the shell calls them: the shell finds them in
// the module it takes for the loader, which the tests make this program.
// They answer as the engine double's loader says.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // Stands in for the WebView2 loader. It records the call and the options' language, then keeps
  // the handler so that a later loader().complete() answers it outside the call, as the real
  // engine does.
  auto& loader = korrid::test::engine::loader();
  // One request at a time: while a handler is held, a second call fails with E_UNEXPECTED, which
  // exposes a shell that asks twice.
  if (!handler || loader.request) return E_UNEXPECTED;
  ++loader.created;
  if (options) {
    // get_Language hands over a CoTaskMem string or null. language_null records whether the option
    // was left unset, and the string is freed either way.
    LPWSTR language = nullptr;
    if (SUCCEEDED(options->get_Language(&language))) {
      loader.language_null = language == nullptr;
      if (language) loader.language = language;
      CoTaskMemFree(language);
    }
  }
  // A configured failure returns at once, before the handler is kept, so no completion ever
  // follows it.
  if (FAILED(loader.create_result)) return loader.create_result;
  // The handler is held until the test completes the request, through make_requested_environment
  // or loader().complete().
  loader.request = korrid::shell::win32::ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::share(handler);
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(
    PCWSTR, LPWSTR* version) {
  auto& loader = korrid::test::engine::loader();
  *version = nullptr;
  // *version is cleared before anything else, so a failing call never leaves an old pointer
  // behind.
  if (FAILED(loader.version_result)) return loader.version_result;
  *version = korrid::test::engine::co_text(loader.version);
  return S_OK;
}

namespace {

using namespace korrid;
using namespace korrid::test;
namespace engine = korrid::test::engine;
using shell::win32::ComPtr;
using shell::win32::Unknown;

// --- Sizes, DPI, images ------------------------------------------------------

TEST(ShellDpi, LogicalPixelsScaleWithTheWindowsDpiRoundedToNearest) {
  // Physical pixels are logical × dpi / 96, rounded to nearest. For example, 1400 at 120 gives
  // 1750, 3 at 120 is 3.75 and gives 4, and 1 at 144 is 1.5 and gives 2.
  struct Case {
    double logical;
    UINT dpi;
    int physical;
  } cases[] = {
      {1400, 96, 1400}, {900, 96, 900},   {1400, 120, 1750}, {900, 144, 1350},
      {600, 168, 1050}, {1400, 192, 2800}, {1, 144, 2},       {3, 120, 4},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::win32::physical_pixels(c.logical, c.dpi), c.physical)
        << c.logical << " at " << c.dpi << " dpi";
}

// What WM_GETMINMAXINFO answers is an outer size; a real window of that
// outer size must have exactly the minimum client area.
TEST(ShellDpi, TheMinimumOuterSizeLeavesExactlyTheMinimumClientArea) {
  constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
  MINMAXINFO info{};
  // Fills ptMinTrackSize with the outer size whose client area is 900 × 600 logical pixels at 96
  // dpi, for this style with no extended style.
  shell::win32::apply_min_size(info, {900, 600}, 96, kStyle, 0);
  // A real window of the same style measures the frame the system adds. Its starting 100 × 100 is
  // replaced below.
  HWND window = CreateWindowExW(0, L"STATIC", L"", kStyle, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(window);
  // SWP_NOMOVE and SWP_NOZORDER make the call change only the size.
  SetWindowPos(window, nullptr, 0, 0, info.ptMinTrackSize.x, info.ptMinTrackSize.y, SWP_NOMOVE | SWP_NOZORDER);
  RECT client{};
  GetClientRect(window, &client);
  DestroyWindow(window);
  EXPECT_EQ(client.right - client.left, 900);
  EXPECT_EQ(client.bottom - client.top, 600);
  // At twice the DPI the client part doubles; the frame does not shrink.
  MINMAXINFO doubled{};
  shell::win32::apply_min_size(doubled, {900, 600}, 192, kStyle, 0);
  // At 192 dpi the client part alone is 1800 × 1200, and the 96-dpi frame (outer size minus 900 or
  // 600) must still fit on top of it.
  EXPECT_GE(doubled.ptMinTrackSize.x, 1800 + (info.ptMinTrackSize.x - 900));
  EXPECT_GE(doubled.ptMinTrackSize.y, 1200 + (info.ptMinTrackSize.y - 600));
}

// Chooses the smallest image at least as large as wanted, else the largest. 20 gives 24, 64 gives
// 256 because nothing lies between, 512 also gives 256, and 1 gives 16.
TEST(ShellImages, TheSmallestImageAtLeastAsLargeAsWantedElseTheLargest) {
  std::vector<platform::Image> images;
  for (int size : {16, 24, 32, 48, 256}) images.push_back({size, size, {}});
  struct Case {
    int wanted, chosen;
  } cases[] = {{16, 16}, {20, 24}, {32, 32}, {40, 48}, {64, 256}, {512, 256}, {1, 16}};
  for (const auto& c : cases) {
    const auto* image = shell::win32::closest_image(images, c.wanted, c.wanted);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, c.chosen) << "wanted " << c.wanted;
  }
  // An empty list has no image to offer, so the answer is null.
  EXPECT_EQ(shell::win32::closest_image({}, 16, 16), nullptr);
}

TEST(ShellImages, AnIconKeepsTheImagesSizeAndPixels) {
  // Two RGBA pixels, opaque red and half-transparent blue: 2 × 1 × 4 = 8 bytes.
  platform::Image image{2, 1, {255, 0, 0, 255, 0, 0, 255, 128}};
  HICON icon = shell::win32::icon_from_image(image);
  ASSERT_TRUE(icon);
  ICONINFO info{};
  // GetIconInfo gives the caller bitmaps of its own, which is why both are deleted below.
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAP bitmap{};
  GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
  EXPECT_EQ(bitmap.bmWidth, 2);
  EXPECT_EQ(bitmap.bmHeight, 1);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DestroyIcon(icon);
  // Three bytes where 2 × 2 × 4 = 16 are needed: no icon is made.
  EXPECT_EQ(shell::win32::icon_from_image({2, 2, {1, 2, 3}}), nullptr) << "short pixel data";
}

// --- Tray --------------------------------------------------------------------

TEST(ShellTray, OnlyButtonReleasesAndTheKeyboardOpenTheMenu) {
  using shell::win32::TrayAction;
  // Each event from the tray icon maps to one action. Only left-button releases, WM_CONTEXTMENU
  // and NIN_KEYSELECT open the menu; presses, double clicks, moves, selections and balloon clicks
  // do nothing.
  struct Case {
    UINT event;
    TrayAction action;
  } cases[] = {
      {WM_LBUTTONUP, TrayAction::OpenMenu},   {WM_CONTEXTMENU, TrayAction::OpenMenu},
      {NIN_KEYSELECT, TrayAction::OpenMenu},  {WM_RBUTTONUP, TrayAction::None},
      {NIN_SELECT, TrayAction::None},         {WM_LBUTTONDOWN, TrayAction::None},
      {WM_RBUTTONDOWN, TrayAction::None},     {WM_LBUTTONDBLCLK, TrayAction::None},
      {WM_MOUSEMOVE, TrayAction::None},       {NIN_BALLOONUSERCLICK, TrayAction::None},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::win32::tray_action(c.event), c.action) << "event 0x" << std::hex << c.event;
}

TEST(ShellTray, TextsAreCutToTheirFieldAtACodePoint) {
  struct Case {
    std::wstring text;
    std::wstring field;
  } cases[] = {
      {L"Tarnow", L"Tarnow"},
      {L"abcdefg", L"abcdefg"},                  // six units and the NUL: fits exactly
      {L"abcdefgh", L"abcdef\u2026"},
      {L"abcde\U0001D11Exyz", L"abcde\u2026"},  // the pair is kept whole or not at all
      {L"abcd\U0001D11Exyz", L"abcd\U0001D11E\u2026"},
      {L"", L""},
  };
  for (const auto& c : cases) {
    // A field of 8 units holds 7 of text plus the NUL. Longer text keeps 6 units and an ellipsis:
    // "abcdefgh" becomes "abcdef…". A surrogate pair that would straddle unit 6 goes whole, and
    // "abcd" plus a pair, at 6 units, keeps the pair.
    wchar_t field[8];
    // Filled with '#' first, so a field left unterminated or untouched shows up in the comparison.
    std::wmemset(field, L'#', 8);
    shell::win32::fit_text(field, 8, c.text);
    EXPECT_EQ(std::wstring(field), c.field) << utf8(c.text);
  }
}

// --- Files that downloads write -------------------------------------------

void write_text(const fs::path& path, const std::string& text) {
  // Binary mode writes the bytes unchanged, with no newline translation.
  std::ofstream(path, std::ios::binary) << text;
}

// create() reserves a private name in the folder but makes no file there. publish() asks the
// generator for names with n = 0, 1, 2… and moves the file only onto a name that is free. Names 0
// and 1 exist here, so the file lands on report (2).pdf.
TEST(PendingDownloadFile, IsMovedToTheFirstFreeNameAndNeverOverAFile) {
  ScratchFolder folder;
  write_text(folder.path() / L"report.pdf", "older");
  write_text(folder.path() / L"report (1).pdf", "older still");
  auto pending = platform::PendingFile::create(folder.path());
  ASSERT_TRUE(pending.has_value()) << pending.error().text;
  EXPECT_EQ(pending->path().parent_path(), folder.path());
  // Nothing exists at the private path until something writes it.
  EXPECT_FALSE(fs::exists(pending->path()));
  write_text(pending->path(), "new");
  const std::vector<std::wstring> names = {L"report.pdf", L"report (1).pdf", L"report (2).pdf"};
  // Returning nullopt tells publish that no names are left.
  auto saved = pending->publish([&](unsigned n) -> std::optional<fs::path> {
    if (n < names.size()) return names[n];
    return std::nullopt;
  });
  ASSERT_TRUE(saved.has_value()) << saved.error().text;
  EXPECT_EQ(*saved, folder.path() / L"report (2).pdf");
  EXPECT_EQ(read_file(folder.path() / L"report.pdf"), "older");
  EXPECT_EQ(read_file(folder.path() / L"report (1).pdf"), "older still");
  EXPECT_EQ(read_file(*saved), "new");
  // After the move the private name is gone as well.
  EXPECT_FALSE(fs::exists(pending->path()));
}

// Every way an unpublished file can end leaves no trace. Discarding it, dropping it unpublished,
// running out of names and publishing nothing all leave only a.txt behind.
TEST(PendingDownloadFile, LeavesNothingWhenDiscardedDroppedOrOutOfNames) {
  ScratchFolder folder;
  write_text(folder.path() / L"a.txt", "kept");
  {
    auto pending = platform::PendingFile::create(folder.path());
    ASSERT_TRUE(pending.has_value());
    write_text(pending->path(), "partial");
    pending->discard();
    EXPECT_FALSE(fs::exists(pending->path()));
  }
  {
    auto pending = platform::PendingFile::create(folder.path());
    ASSERT_TRUE(pending.has_value());
    write_text(pending->path(), "partial");
  }  // dropped unpublished
  {
    auto pending = platform::PendingFile::create(folder.path());
    ASSERT_TRUE(pending.has_value());
    write_text(pending->path(), "partial");
    // The only name offered is taken, so publishing fails and the existing file keeps its text.
    auto saved = pending->publish([](unsigned n) -> std::optional<fs::path> {
      if (n == 0) return fs::path(L"a.txt");
      return std::nullopt;
    });
    EXPECT_FALSE(saved.has_value());
    EXPECT_EQ(read_file(folder.path() / L"a.txt"), "kept");
  }
  {
    auto pending = platform::PendingFile::create(folder.path());
    ASSERT_TRUE(pending.has_value());
    // Names never run out here, so the failure can only come from there being no written file to
    // move.
    auto saved = pending->publish([](unsigned) -> std::optional<fs::path> { return fs::path(L"b.txt"); });
    EXPECT_FALSE(saved.has_value()) << "nothing was written";
    EXPECT_FALSE(fs::exists(folder.path() / L"b.txt"));
  }
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(folder.path())) left.push_back(entry.path().filename());
  // The folder holds only a.txt, which shows every case above cleaned up after itself.
  EXPECT_EQ(left, std::vector<fs::path>{L"a.txt"});
  // A folder that does not exist gives no pending file.
  EXPECT_FALSE(platform::PendingFile::create(folder.path() / L"missing").has_value());
}

// --- The engine's events -----------------------------------------------------

// The user in front of this process's message boxes: from a thread of its
// own, it reads each one that comes up and presses its OK.
class DialogUser {
 public:
  // The watcher thread starts with the object; the destructor sets stop_ and joins it, so no
  // thread outlives the fixture.
  DialogUser() : thread_([this] { watch(); }) {}
  ~DialogUser() {
    stop_ = true;
    thread_.join();
  }
  // Returns a copy under the lock, since the watcher thread may be appending at the same time.
  std::vector<std::wstring> texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }
  // Clears what was seen so far, so that a test counts only the dialogs raised after it.
  void forget() {
    std::lock_guard lock(mutex_);
    texts_.clear();
  }

 private:
  void watch() {
    while (!stop_) {
      EnumWindows(
          [](HWND window, LPARAM data) -> BOOL {
            auto& self = *reinterpret_cast<DialogUser*>(data);
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            wchar_t klass[16] = {};
            GetClassNameW(window, klass, 16);
            // Only visible dialogs of the class message boxes use, and only those of this process,
            // are taken. Returning TRUE skips a window and keeps the enumeration going.
            if (process != GetCurrentProcessId() || std::wstring(klass) != L"#32770" || !IsWindowVisible(window))
              return TRUE;
            wchar_t text[2048] = {};
            // The text is read, up to 2048 units, and recorded before the button is pressed.
            GetDlgItemTextW(window, 0xFFFF, text, 2048);
            {
              std::lock_guard lock(self.mutex_);
              self.texts_.push_back(text);
            }
            // Posting rather than sending means the watcher never waits on the dialog's thread.
            PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            // Gone before the next look, so that it is read once.
            for (int i = 0; i < 200 && IsWindow(window); ++i) Sleep(10);
            return TRUE;
          },
          reinterpret_cast<LPARAM>(this));
      // Looks again every 20 ms until stop_ is set.
      Sleep(20);
    }
  }

  // Written by the test's thread and read by the watcher, hence atomic.
  std::atomic<bool> stop_{false};
  // Guards texts_ between the watcher and the test.
  std::mutex mutex_;
  std::vector<std::wstring> texts_;
  // Declared last, so stop_, mutex_ and texts_ are all constructed before the thread that uses
  // them starts.
  std::thread thread_;
};


// An application with the notification service, as main.cpp assembles it,
// and a window entry without a native window, as the engine's events find it.
class ShellEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::AppManifest manifest;
    manifest.display_name = "Tarnowell Korrid";
    manifest.application_id = "com.tarnowell.KorridCloud.Test";
    // The built-in permission sets decide which bridge commands are refused by the ACL in the
    // tests below.
    manifest.permission_catalogue = shell::builtin_permission_sets();
    shell::AppBuilder builder;
    builder.service(shell::notification_service());
    auto built = std::move(builder).build(std::move(manifest));
    ASSERT_TRUE(built.has_value()) << built.error().text;
    // app_ is optional so that TearDown can end the application before the engine ledger is
    // checked.
    app_.emplace(std::move(*built));
    // The shell ends the process when its last window goes; here the test
    // goes on.
    runtime().run_event_callback = [](shell::AppHandle&, shell::RunEvent& event) {
      event.prevent_exit();
    };
    // The tests turn the loop themselves (run_posted) and start no setup
    // hook: what is posted runs as in a running loop.
    runtime().loop_running = true;
  }

  // Access reaches the handle and runtime that the public App API keeps to itself, so the tests
  // can change the runtime directly.
  shell::AppHandle handle() { return shell::Access::handle(*app_); }
  shell::Runtime& runtime() { return shell::Access::runtime(handle()); }

  // Adds an entry with no native window, as the engine's events would find it, and returns a
  // reference that stays valid while the entry is in the map. Tests clear the windows before
  // reusing a label, since emplace leaves an existing entry in place.
  shell::WindowEntry& add_window(const std::string& label) {
    auto entry = std::make_unique<shell::WindowEntry>();
    entry->label = label;
    entry->serial = 1000;
    auto& placed = *entry;
    runtime().windows.emplace(label, std::move(entry));
    return placed;
  }

  // Runs what was posted to the loop.
  void run_posted() {
    // Runs only what is queued now, without waiting. A null window takes every message of this
    // thread.
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }

  // The native windows that tests built go, as at the application's end.
  void close_windows() {
    if (!app_) return;
    // The handles are collected first, since destroying a window can change the map being walked.
    std::vector<HWND> windows;
    for (auto& [label, entry] : runtime().windows)
      if (entry->hwnd && IsWindow(entry->hwnd)) windows.push_back(entry->hwnd);
    for (HWND window : windows) DestroyWindow(window);
    // Entries that never had a native window are removed too.
    runtime().windows.clear();
    run_posted();
  }

  // The windows and the application end, and the process with them, which
  // lets go of its environment: nothing of the engine may stay referenced.
  void TearDown() override {
    // Order matters: windows go first, then the environment and loader are dropped and their
    // posted work runs, and only then does the application go. The ledger can then see every
    // engine object released.
    close_windows();
    if (app_) {
      runtime().engine.environment.reset();
      runtime().engine.loader = nullptr;
      run_posted();
      app_.reset();
    }
    engine::loader().reset();
    // Fails the test if any engine double still holds a reference.
    engine::Ledger::get().check("when the windows and the application had ended");
  }

  // The process's environment, made as the loader would; later ones come
  // from the loader's double in this program.
  ComPtr<engine::Environment> use_environment() {
    // Installs a fresh environment double and names this program as the loader module, whose
    // exported functions answer any later environment request. The loader is reset so that no
    // earlier request lingers.
    auto environment = engine::make<engine::Environment>();
    runtime().engine.environment = ComPtr<ICoreWebView2Environment>::share(environment.get());
    runtime().engine.loader = GetModuleHandleW(nullptr);
    engine::loader().reset();
    return environment;
  }

  // The environment the shell asked the loader for, made now.
  ComPtr<engine::Environment> make_requested_environment() {
    // Answers the request the shell made through the loader double, and returns the environment it
    // made.
    EXPECT_TRUE(engine::loader().request) << "no environment was asked for";
    return engine::loader().complete();
  }

  // A hidden window of the shell's own, as WindowBuilder::build makes it
  // once the engine is known to run.
  shell::WindowEntry* build(const std::string& label, const std::string& address,
                            const shell::NewWindowRequest* request = nullptr) {
    // When `request` is given, the built window is the answer to that page's new-window event. On
    // failure the error is recorded and null returned.
    shell::WindowSettings settings;
    settings.label = label;
    // Only fixed, valid addresses are passed, so the parse result is used without a check.
    settings.url = *url::parse(address);
    settings.title = "Tarnowell Korrid";
    settings.visible = false;
    if (request) settings.request = &shell::Access::engine(*request);
    auto built = shell::win32::build_window(runtime(), std::move(settings));
    EXPECT_TRUE(built.has_value()) << (built ? "" : built.error().text);
    return built ? *built : nullptr;
  }

  bool has_window(const std::string& label) { return shell::win32::find_window(runtime(), label) != nullptr; }

  // Turns the loop until `done` or `timeout`, as the running loop would.
  template <class F>
  bool run_until(F done, std::chrono::milliseconds timeout = std::chrono::seconds(8)) {
    // Polls every 20 ms, running posted work between looks, and gives up with false after the
    // timeout, 8 s by default. Dialogs come from the watcher's thread, so a test can only wait for
    // them.
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      run_posted();
      Sleep(20);
    }
    return true;
  }

  // Emptied in TearDown before the engine ledger is checked.
  std::optional<shell::App> app_;
  // Each fixture test has a watcher pressing OK on this process's message boxes, so a dialog never
  // blocks the test.
  DialogUser user_;
};

// Each case adds `main`, raises NavigationStarting for it and checks three things: whether the
// event was cancelled, whether the hook was asked, and when the refusal's follow-up ran.
TEST_F(ShellEvents, ARefusedNavigationIsCancelledAndHandedOffAfterTheEvent) {
  struct Case {
    const char* name;
    std::wstring uri;
    enum { Proceed, Refuse, Throw } hook;
    bool hook_called;
    std::optional<BOOL> cancel;
    bool handed_off;
  } cases[] = {
      {"allowed", L"https://korrid.example/page", Case::Proceed, true, std::nullopt, false},
      {"refused", L"https://elsewhere.example/", Case::Refuse, true, TRUE, true},
      {"a redirect's new address, refused", L"mailto:someone@example.org", Case::Refuse, true, TRUE, true},
      {"not a URL", L"http://[::1", Case::Proceed, false, TRUE, false},
      {"the hook throws", L"https://korrid.example/", Case::Throw, true, TRUE, false},
  };
  for (const auto& c : cases) {
    auto& entry = add_window("main");
    std::vector<std::string> seen;
    bool handed_off = false;
    // The hook is the window's navigation decision. A refusal carries on_refused, which the shell
    // must run only after the engine's event has returned.
    entry.settings.on_navigation = [&](const url::Url& target) -> shell::NavigationDecision {
      seen.push_back(target.href());
      if (c.hook == Case::Throw) throw std::runtime_error("broken hook");
      if (c.hook == Case::Proceed) return {.proceed = true, .on_refused = {}};
      return {.proceed = false, .on_refused = [&] { handed_off = true; }};
    };
    // A navigation-starting event for c.uri, built by the engine double.
    auto args = engine::make<engine::NavigationStartingArgs>(c.uri, 1, FALSE);
    // Refusing, throwing and an unparsable address all cancel. An address that does not parse
    // never reaches the hook at all.
    shell::win32::on_navigation_starting(runtime(), "main", args.get());
    // For the allowed case nothing is set, which the double reports as FALSE.
    EXPECT_EQ(args->cancel, c.cancel.value_or(FALSE)) << c.name;
    EXPECT_EQ(seen.size(), c.hook_called ? 1u : 0u) << c.name;
    // Inside the event the handoff must not have run yet; it runs from the loop, at run_posted.
    EXPECT_FALSE(handed_off) << c.name << ": handed off inside the engine's event";
    run_posted();
    EXPECT_EQ(handed_off, c.handed_off) << c.name;
    // Cleared so the next case can add `main` again.
    runtime().windows.clear();
  }
  // A window that has gone meanwhile: the event is left alone.
  auto args = engine::make<engine::NavigationStartingArgs>(L"https://elsewhere.example/", 1, FALSE);
  // `w7` is in no map, so the event is left as it came, with cancel unset.
  shell::win32::on_navigation_starting(runtime(), "w7", args.get());
  EXPECT_FALSE(args->cancel);
}

// Whatever the hook answers, the shell marks the request handled and hands the engine no window.
// An unparsable address skips the hook, and an empty one reaches it as about:blank.
TEST_F(ShellEvents, ANewWindowRequestReachesTheHookAndTheEngineNeverOpensAWindowOfItsOwn) {
  struct Case {
    const char* name;
    std::wstring uri;
    bool create;
    std::vector<std::string> seen;
  } cases[] = {
      {"denied", L"https://korrid.example/w", false, {"https://korrid.example/w"}},
      {"window.open() without an address", L"", false, {"about:blank"}},
      {"created", L"https://korrid.example/", true, {"https://korrid.example/"}},
      {"not a URL", L"https://exa mple.org/", true, {}},
  };
  for (const auto& c : cases) {
    auto& entry = add_window("w1");
    std::vector<std::string> seen;
    ICoreWebView2NewWindowRequestedEventArgs* handed = nullptr;
    entry.settings.on_new_window = [&](const shell::NewWindowRequest& request) {
      seen.push_back(request.target().href());
      // The hook can reach the engine's own event arguments through Access, and they must be the
      // ones raised.
      handed = shell::Access::engine(request).args;
      // In the `created` case the response names `w2`, which has no window here, so there is still
      // nothing to hand over.
      return c.create ? shell::NewWindowResponse::create(shell::Access::window(handle(), "w2"))
                      : shell::NewWindowResponse::deny();
    };
    auto args = engine::make<engine::NewWindowArgs>(engine::NewWindowArgs::Facts{.uri = c.uri, .user_initiated = FALSE, .frame = std::nullopt, .deferral = false});
    shell::win32::on_new_window_requested(runtime(), "w1", args.get());
    EXPECT_EQ(seen, c.seen) << c.name;
    if (!c.seen.empty()) {
      EXPECT_EQ(handed, args.get()) << c.name;
    }
    // handled is TRUE on every path, so the engine never opens a window of its own.
    // new_window_count stays 0 because no web view was handed over.
    EXPECT_EQ(args->handled, std::optional<BOOL>(TRUE)) << c.name;
    EXPECT_EQ(args->new_window_count, 0) << c.name;
    runtime().windows.clear();
  }
  auto args = engine::make<engine::NewWindowArgs>(engine::NewWindowArgs::Facts{.uri = L"https://korrid.example/", .user_initiated = FALSE, .frame = std::nullopt, .deferral = false});
  // `gone` is in no map, and the event is still marked handled so that nothing opens.
  shell::win32::on_new_window_requested(runtime(), "gone", args.get());
  EXPECT_EQ(args->handled, std::optional<BOOL>(TRUE)) << "a window that has gone opens nothing";
}

// Messages have the form N:JSON, where N is the call number. A refused call is answered with ok
// false and the reason; a message without a usable number gets no reply at all, since there is
// nothing to answer it with.
TEST_F(ShellEvents, BridgeCallsAreAnsweredWithTheRefusalTextsOrDropped) {
  add_window("main");
  const std::wstring page = L"https://korrid.example/app";
  auto refusal = [](int id, const std::string& text) {
    // The refusal's reply in the exact JSON shape the page expects.
    return R"({"korrid":1,"id":)" + std::to_string(id) + R"(,"ok":false,"value":")" + text + "\"}";
  };
  struct Case {
    const char* name;
    std::optional<std::wstring> message;
    std::optional<std::string> reply;
  } cases[] = {
      {"the notification service", LR"(7:{"cmd":"plugin:notification|notify","args":{"title":"x"}})",
       refusal(7, "Command plugin:notification|notify not allowed by ACL")},
      {"its permission request", LR"(8:{"cmd":"plugin:notification|request_permission","args":{}})",
       refusal(8, "Command plugin:notification|request_permission not allowed by ACL")},
      {"a built-in service", LR"(9:{"cmd":"plugin:window|close"})",
       refusal(9, "Command plugin:window|close not allowed by ACL")},
      {"no such command", LR"(10:{"cmd":"steal_cookies","args":null})", refusal(10, "Command steal_cookies not found")},
      {"the channel fetch", LR"(11:{"cmd":"plugin:channel|fetch"})", R"({"korrid":1,"id":11,"ok":true,"value":null})"},
      {"not JSON", L"12:hello", refusal(12, "invalid bridge call: not a JSON object")},
      {"a quote in the command", LR"(13:{"cmd":"a\"b"})", refusal(13, "Command a\\\"b not found")},
      {"too large", L"14:" + std::wstring(1 << 21, L' '), refusal(14, "invalid bridge call: too large")},
      {"no call number", LR"({"cmd":"plugin:window|close"})", std::nullopt},
      {"call number 0", LR"(0:{"cmd":"x"})", std::nullopt},
      {"a call number past 2^53", LR"(9007199254740992:{"cmd":"x"})", std::nullopt},
      {"letters for a number", LR"(1a:{"cmd":"x"})", std::nullopt},
      {"not a string", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<std::string> replies;
    auto args = engine::make<engine::WebMessageArgs>(c.message, page);
    // The shell hands replies to this callback; the test records each one in UTF-8.
    shell::win32::on_web_message(runtime(), "main", args.get(),
                                 [&](const std::wstring& json) { replies.push_back(utf8(json)); });
    if (c.reply) {
      EXPECT_EQ(replies, std::vector<std::string>{*c.reply}) << c.name;
    } else {
      EXPECT_TRUE(replies.empty()) << c.name;
    }
  }
}

TEST_F(ShellEvents, ServiceScriptsRunInTheTopDocumentAlongsideTheBridge) {
  // Wrapping a service's script makes it run only when the document is the top one, never inside
  // frames.
  std::wstring wrapped = shell::win32::top_document_only("window.x = 1;");
  EXPECT_EQ(wrapped.rfind(L"if (window === window.top) {", 0), 0u);
  EXPECT_NE(wrapped.find(L"window.x = 1;"), std::wstring::npos);
  std::wstring bridge = shell::win32::page_bridge_script();
  // The bridge script holds its own top-document check.
  EXPECT_NE(bridge.find(L"if (window !== window.top"), std::wstring::npos);
}

// What a test learns from the download hook: the engine's proposed path, the last finish event,
// and how many finish events there were.
struct DownloadRecord {
  std::optional<fs::path> proposed;
  std::optional<shell::DownloadFinished> finished;
  int finished_count = 0;
};

// The hook as the application's: the proposal's name in `folder`, numbered
// when taken.
shell::DownloadHook recording_hook(DownloadRecord& record, fs::path folder, bool proceed = true) {
  return [&record, folder, proceed](shell::Window&, std::variant<shell::DownloadRequested*, const shell::DownloadFinished*> event) {
    if (auto* requested = std::get_if<shell::DownloadRequested*>(&event)) {
      record.proposed = (*requested)->destination;
      fs::path name = (*requested)->destination.filename();
      (*requested)->destination = folder / name;
      (*requested)->alternative = [name](unsigned n) {
        return fs::path(name.stem().native() + L" (" + std::to_wstring(n) + L")" + name.extension().native());
      };
      // false refuses the download, and the shell then cancels it.
      return proceed;
    }
    record.finished = *std::get<const shell::DownloadFinished*>(event);
    ++record.finished_count;
    return true;
  };
}

TEST_F(ShellEvents, ADownloadIsWrittenPrivatelyAndMovedBesideWhatIsThereWithoutReplacingIt) {
  ScratchFolder folder;
  write_text(folder.path() / L"report.pdf", "older");
  DownloadRecord record;
  add_window("main").settings.on_download = recording_hook(record, folder.path());
  auto operation = engine::make<engine::DownloadOperation>(L"https://korrid.example/files/report.pdf?x=1");
  auto args = engine::make<engine::DownloadStartingArgs>(operation, L"C:\\Engine\\Chose\\report.pdf");
  // The shell answers the event at once with a private path in the destination's folder.
  shell::win32::on_download_starting(runtime(), "main", args.get());

  // handled TRUE keeps the engine's own download UI hidden.
  EXPECT_EQ(args->handled, std::optional<BOOL>(TRUE)) << "the engine's download UI was not hidden";
  EXPECT_FALSE(args->cancel.has_value());
  EXPECT_EQ(record.proposed, fs::path(L"C:\\Engine\\Chose\\report.pdf"));
  // The path the shell gave the engine: a private name beside the destination, not yet created.
  const fs::path partial = args->path;
  EXPECT_EQ(partial.parent_path(), folder.path()) << utf8(partial.native());
  EXPECT_NE(partial.filename(), L"report.pdf");
  EXPECT_FALSE(fs::exists(partial)) << "the engine must be given a path where nothing is";

  // Stands in for what the engine writes while it downloads.
  write_text(partial, "new");  // what the engine writes
    EXPECT_EQ(record.finished_count, 0);
  // On completion report.pdf is taken, so the alternative with n = 1 gives report (1).pdf, and the
  // private file moves there.
  operation->end(COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED);
  ASSERT_EQ(record.finished_count, 1);
  EXPECT_TRUE(record.finished->success);
  EXPECT_EQ(record.finished->path, folder.path() / L"report (1).pdf");
  EXPECT_EQ(read_file(folder.path() / L"report.pdf"), "older");
  EXPECT_EQ(read_file(folder.path() / L"report (1).pdf"), "new");
  EXPECT_FALSE(fs::exists(partial));
  // The shell unsubscribes from the operation once it has ended.
  EXPECT_EQ(operation->handlers(), 0u) << "the shell kept its handlers after the end";
}

TEST_F(ShellEvents, AnInterruptedDownloadLeavesNothingAndARefusedOneIsCancelled) {
  ScratchFolder folder;
  DownloadRecord record;
  add_window("main").settings.on_download = recording_hook(record, folder.path());
  auto operation = engine::make<engine::DownloadOperation>(L"https://korrid.example/big.zip");
  auto args = engine::make<engine::DownloadStartingArgs>(operation, L"C:\\x\\big.zip");
  shell::win32::on_download_starting(runtime(), "main", args.get());
  write_text(args->path, "half");
  // An interrupted download is told with success false and no path, and its partial file is
  // removed, leaving the folder empty.
  operation->end(COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED);
  ASSERT_EQ(record.finished_count, 1);
  EXPECT_FALSE(record.finished->success);
  EXPECT_FALSE(record.finished->path.has_value());
  EXPECT_TRUE(fs::is_empty(folder.path()));

  struct Case {
    const char* name;
    const char* label;
    bool proceed;
  } refused[] = {{"the hook says no", "main", false}, {"the window has gone", "w9", true}};
  for (const auto& c : refused) {
    runtime().windows.clear();
    DownloadRecord other;
    add_window("main").settings.on_download = recording_hook(other, folder.path(), c.proceed);
    auto op = engine::make<engine::DownloadOperation>(L"https://korrid.example/a.txt");
    auto a = engine::make<engine::DownloadStartingArgs>(op, L"C:\\x\\a.txt");
    shell::win32::on_download_starting(runtime(), c.label, a.get());
    // cancel and handled are both TRUE, so the engine neither downloads nor shows its own UI.
    EXPECT_EQ(a->cancel, std::optional<BOOL>(TRUE)) << c.name;
    EXPECT_EQ(a->handled, std::optional<BOOL>(TRUE)) << c.name;
    EXPECT_TRUE(fs::is_empty(folder.path())) << c.name;
  }
}

// One report comes at the start with 0 received, one after each chunk (4, then 10) and one at the
// end with `ended` set, while the chunk after the end adds none: 4 in all. `expected` is the total
// when the engine knows it and nullopt when total_bytes is 0.
TEST_F(ShellEvents, ADownloadReportsItsProgressFromItsStartToOneEndWhicheverWayItEnds) {
  ScratchFolder folder;
  struct Case {
    const char* name;
    INT64 total;
    COREWEBVIEW2_DOWNLOAD_STATE end;
    std::optional<std::uint64_t> expected;
  } cases[] = {
      {"completed with a size", 10, COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED, 10},
      {"interrupted without a size", 0, COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED, std::nullopt},
  };
  for (const auto& c : cases) {
    runtime().windows.clear();
    DownloadRecord record;
    std::vector<shell::DownloadProgress> reports;
    auto& entry = add_window("main");
    entry.settings.on_download = recording_hook(record, folder.path());
    entry.settings.on_download_progress = [&](const shell::DownloadProgress& p) {
      reports.push_back(p);
      if (p.ended) {
        // The end report comes only after the finish hook, so a listener can rely on the file
        // being in place.
        EXPECT_EQ(record.finished_count, 1) << c.name << ": the end was told before the file was in place";
      }
    };
    auto operation = engine::make<engine::DownloadOperation>(L"https://korrid.example/p.bin");
    operation->total_bytes = c.total;
    auto args = engine::make<engine::DownloadStartingArgs>(operation, L"C:\\x\\p.bin");
    shell::win32::on_download_starting(runtime(), "main", args.get());
    operation->set_path(args->path);
    operation->receive("0123");
    operation->receive("456789");
    operation->end(c.end);
    operation->receive("x");  // nothing is told after the end
    ASSERT_EQ(reports.size(), 4u) << c.name;
    const std::uint64_t received[] = {0, 4, 10, 10};
    for (std::size_t i = 0; i < reports.size(); ++i) {
      // All four reports carry the id of the first.
      EXPECT_EQ(reports[i].id, reports[0].id) << c.name;
      EXPECT_EQ(reports[i].received, received[i]) << c.name << " report " << i;
      EXPECT_EQ(reports[i].expected, c.expected) << c.name << " report " << i;
      EXPECT_EQ(reports[i].ended, i == 3) << c.name << " report " << i;
    }
    // The folder is emptied so that the next case starts without taken names.
    for (const auto& name : fs::directory_iterator(folder.path())) fs::remove(name.path());
  }
}

// --- Windows the page opens ---------------------------------------------------

// The engine holds the page's request open while the window built for it
// gets its web view; whatever happens meanwhile, the request is answered
// exactly once, and only the built window's web view is handed over.
TEST_F(ShellEvents, ANewWindowRequestIsAnsweredOnceWithTheBuiltWindowsWebViewOnEveryPath) {
  // Hook and Then together cover every way the request can go: the hook's answer, then what
  // happens while the built window waits for its web view.
  enum class Hook { Deny, Create, BuildButDeny, BuildThenThrow };
  enum class Then { ViewReady, WindowClosed, ControllerFails, Shutdown, EngineRefusesWindow };
  struct Case {
    const char* name;
    Hook hook;
    Then then;
    bool deferral;
    // Records whether put_NewWindow received the built window's web view.
    bool handed_over;            // put_NewWindow got the window's web view
    std::optional<BOOL> handled;
    bool window_left;
    std::vector<std::wstring> loads;  // what the window's view loads itself
  } cases[] = {
      {"created", Hook::Create, Then::ViewReady, true, true, std::nullopt, true, {}},
      {"denied", Hook::Deny, Then::ViewReady, true, false, TRUE, false, {}},
      {"built, then denied", Hook::BuildButDeny, Then::ViewReady, true, false, TRUE, false, {}},
      {"built, then the hook throws", Hook::BuildThenThrow, Then::ViewReady, true, false, TRUE, false, {}},
      {"closed before its web view came", Hook::Create, Then::WindowClosed, true, false, TRUE, false, {}},
      {"its controller failed", Hook::Create, Then::ControllerFails, true, false, TRUE, false, {}},
      {"the process ends first", Hook::Create, Then::Shutdown, true, false, TRUE, false, {}},
      {"the engine refuses the window", Hook::Create, Then::EngineRefusesWindow, true, false, TRUE, true,
       {L"https://korrid.example/doc"}},
      {"no deferral", Hook::Create, Then::ViewReady, false, false, TRUE, true, {L"https://korrid.example/doc"}},
  };
  // Each case uses a label of its own (w1, w2, …) so that nothing from an earlier case can match.
  int number = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto environment = use_environment();
    const std::string label = "w" + std::to_string(number++);
    auto& opener = add_window("main");
    opener.settings.on_new_window = [&](const shell::NewWindowRequest& request) {
      if (c.hook == Hook::Deny) return shell::NewWindowResponse::deny();
      // Builds the window for this request, then tries a second window for the same request. The
      // second must fail, so one request has at most one window.
      build(label, request.target().href(), &request);
      shell::WindowSettings again;
      again.label = label + "b";
      again.request = &shell::Access::engine(request);
      auto twice = shell::win32::build_window(runtime(), std::move(again));
      EXPECT_FALSE(twice.has_value()) << c.name << ": built twice for one request";
      if (c.hook == Hook::BuildThenThrow) throw std::runtime_error("broken hook");
      if (c.hook == Hook::BuildButDeny) return shell::NewWindowResponse::deny();
      return shell::NewWindowResponse::create(shell::Access::window(handle(), label));
    };
    // Made with new and adopted, so the ComPtr takes over the only reference.
    auto args = ComPtr<engine::NewWindowArgs>::adopt(new engine::NewWindowArgs({.uri = L"https://korrid.example/doc",
                                                                               .user_initiated = TRUE,
                                                                               .frame = L"https://korrid.example/app",
                                                                               .deferral = c.deferral}));
    shell::win32::on_new_window_requested(runtime(), "main", args.get());
    // With a deferral, the engine's request waits until the created window's web view exists.
    if (c.deferral && c.hook == Hook::Create) {
      EXPECT_EQ(args->completed(), 0) << c.name << ": answered before the window had a web view";
    }
    ComPtr<engine::Controller> controller;
    switch (c.then) {
      case Then::EngineRefusesWindow:
        // The engine then rejects put_NewWindow. The window stays and loads the address itself, as
        // the expected loads show.
        args->refuse_new_window = true;
        [[fallthrough]];
      case Then::ViewReady:
        // When the hook built nothing, no web view was asked for and there is no controller.
        if (!environment->asked.empty()) {
          controller = environment->answer();
          if (c.hook == Hook::Create && c.deferral) {
            // The controller alone is not enough: the hand-over waits for the view's scripts.
            EXPECT_EQ(args->completed(), 0) << c.name << ": handed over before its scripts were in place";
          }
          controller->view().complete_scripts();
        }
        break;
      case Then::WindowClosed:
        // The window goes before its controller arrives. The controller that then comes must be
        // closed rather than kept.
        DestroyWindow(shell::win32::find_window(runtime(), label)->hwnd);
        controller = environment->answer();
        EXPECT_TRUE(controller->closed) << c.name << ": a late controller was kept";
        break;
      case Then::ControllerFails:
        // The failure reaches the shell through posted work, which run_posted turns.
        environment->answer(E_FAIL);
        run_posted();
        break;
      case Then::Shutdown:
        // With exiting set while the window is destroyed, the shell acts as at the end of the
        // process. It is set back at once so that later cases run normally.
        runtime().exiting = true;
        DestroyWindow(shell::win32::find_window(runtime(), label)->hwnd);
        runtime().exiting = false;
        break;
    }
    // However the case went, the deferred request has been completed exactly once by now.
    if (c.deferral) {
      EXPECT_EQ(args->completed(), 1) << c.name;
    }
    EXPECT_EQ(args->handled, c.handled) << c.name;
    EXPECT_EQ(args->new_window_count, c.handed_over ? 1 : 0) << c.name;
    if (c.handed_over) {
      ASSERT_TRUE(controller) << c.name;
      // The engine received exactly this controller's web view, and it is also the view the
      // window's entry holds.
      EXPECT_EQ(args->new_window.get(), static_cast<ICoreWebView2*>(&controller->view())) << c.name;
      EXPECT_EQ(shell::win32::find_window(runtime(), label)->view.get(), args->new_window.get()) << c.name;
    }
    EXPECT_EQ(has_window(label), c.window_left) << c.name;
    // The second build for the same request never left a window.
    EXPECT_FALSE(has_window(label + "b")) << c.name;
    if (controller) {
      EXPECT_EQ(controller->view().loads, c.loads) << c.name;
    }
    // Only a window the page holds as its own may be closed by its script.
    if (auto* built = shell::win32::find_window(runtime(), label)) {
      // Only a window whose web view was handed over counts as the page's own.
      EXPECT_EQ(built->opened_by_page, c.handed_over) << c.name;
    }
    close_windows();
    if (c.deferral) {
      // Destroying the window must not complete the request a second time.
      EXPECT_EQ(args->completed(), 1) << c.name << ": answered again when the window went";
    }
  }
}

// The engine will not load a data: address into a top-level window for the
// page; the window handed over loads an allowed one itself.
TEST_F(ShellEvents, AWindowHandedOverForADataAddressLoadsItItself) {
  // A data: request is handed over with no load by the engine, so the window loads the address
  // itself. An https request is loaded by the engine, so the window loads nothing.
  struct Case {
    std::wstring uri;
    std::vector<std::wstring> loads;
  } cases[] = {
      {L"data:text/html,<p>report</p>", {L"data:text/html,<p>report</p>"}},
      {L"https://korrid.example/doc", {}},
  };
  int number = 1;
  for (const auto& c : cases) {
    auto environment = use_environment();
    const std::string label = "w" + std::to_string(number++);
    add_window("main").settings.on_new_window = [&](const shell::NewWindowRequest& request) {
      build(label, request.target().href(), &request);
      return shell::NewWindowResponse::create(shell::Access::window(handle(), label));
    };
    auto args = ComPtr<engine::NewWindowArgs>::adopt(new engine::NewWindowArgs(
        {.uri = c.uri, .user_initiated = TRUE, .frame = L"https://korrid.example/app", .deferral = true}));
    shell::win32::on_new_window_requested(runtime(), "main", args.get());
    auto controller = environment->answer();
    controller->view().complete_scripts();
    EXPECT_EQ(args->new_window_count, 1) << utf8(c.uri);
    EXPECT_EQ(controller->view().loads, c.loads) << utf8(c.uri);
    close_windows();
  }
}

// What the hook is told about the request: the engine's user gesture, each
// one an activation of its own (the engine uses it up), and the origin of
// the frame the request came from.
TEST_F(ShellEvents, ANewWindowRequestCarriesTheEnginesGestureAndTheOriginOfItsFrame) {
  // The activation reports the origin of the requesting frame: scheme, host and port, without
  // path, query or fragment. srcdoc and data: frames have the origin "null", an unnamed frame
  // gives no origin, and a request without the engine's gesture gives no activation at all.
  struct Case {
    const char* name;
    BOOL user_initiated;
    std::optional<std::wstring> frame;
    bool activation;
    std::optional<std::string> origin;
  } cases[] = {
      {"from the server's page", TRUE, L"https://korrid.example/app?x#y", true, "https://korrid.example"},
      {"from a frame of another origin", TRUE, L"https://evil.example:8443/frame", true, "https://evil.example:8443"},
      {"from a srcdoc frame", TRUE, L"about:srcdoc", true, "null"},
      {"from a data: frame", TRUE, L"data:text/html,<p>x", true, "null"},
      {"an engine that names no frame", TRUE, std::nullopt, true, std::nullopt},
      {"without a user gesture", FALSE, L"https://korrid.example/app", false, std::nullopt},
  };
  // Every activation must carry an id that has not been seen before.
  std::set<std::uint64_t> ids;
  for (const auto& c : cases) {
    std::optional<std::optional<shell::UserActivation>> told;
    add_window("main").settings.on_new_window = [&](const shell::NewWindowRequest& request) {
      told = request.activation();
      return shell::NewWindowResponse::deny();
    };
    auto args = ComPtr<engine::NewWindowArgs>::adopt(new engine::NewWindowArgs(
        {.uri = L"https://korrid.example/w", .user_initiated = c.user_initiated, .frame = c.frame, .deferral = true}));
    shell::win32::on_new_window_requested(runtime(), "main", args.get());
    ASSERT_TRUE(told.has_value()) << c.name;
    ASSERT_EQ(told->has_value(), c.activation) << c.name;
    if (c.activation) {
      EXPECT_EQ((*told)->origin, c.origin) << c.name;
      EXPECT_TRUE((*told)->engine_gesture) << c.name;
      // insert returns false for an id already in the set, which would mean one gesture used
      // twice.
      EXPECT_TRUE(ids.insert((*told)->id).second) << c.name << ": an activation told twice";
    }
    // Denying answers the deferred request at once.
    EXPECT_EQ(args->completed(), 1) << c.name;
    runtime().windows.clear();
  }
}

// --- Closing ---------------------------------------------------------------

// A page-opened window asks its page before it goes (the engine runs the
// page's beforeunload for the page's own window.close()); the main window
// and a page that cannot answer go at once.
TEST_F(ShellEvents, ClosingAPageOpenedWindowAsksItsPageFirst) {
  // The same environment serves every case; each build asks it for one controller.
  auto environment = use_environment();
  struct Case {
    const char* name;
    bool opened_by_page;
    bool refuse_execute;
  } cases[] = {
      {"the page agrees", true, false},
      {"a window the application opened", false, false},
      {"the page cannot be asked", true, true},
  };
  for (const auto& c : cases) {
    auto* entry = build("w1", "https://korrid.example/doc");
    ASSERT_TRUE(entry);
    entry->opened_by_page = c.opened_by_page;
    auto controller = environment->answer();
    auto& view = controller->view();
    view.refuse_execute = c.refuse_execute;
    view.opened_by_script = c.opened_by_page;
    view.complete_scripts();
    // A close from the window manager, as from the close button.
    shell::win32::request_close(runtime(), "w1", shell::win32::CloseSource::WindowManager);
    // A window the application opened, or a page that cannot run script, closes at once with
    // nothing executed.
    if (!c.opened_by_page || c.refuse_execute) {
      EXPECT_FALSE(has_window("w1")) << c.name;
      EXPECT_TRUE(view.executed.empty()) << c.name;
      continue;
    }
    ASSERT_TRUE(has_window("w1")) << c.name << ": closed without asking the page";
    ASSERT_EQ(view.executed.size(), 1u) << c.name;
    // The script sent to the page carries this marker.
    EXPECT_NE(view.executed[0].find(L"__KORRID_CLOSE__"), std::wstring::npos);
    // The page agreed: the engine tells it as the page's own close.
    view.finish_executed();
    // The page agreed, so its own close now arrives from the engine.
    view.page_closes();
    // The window goes only at run_posted, never inside the engine's event.
    EXPECT_TRUE(has_window("w1")) << c.name << ": closed inside the engine's event";
    run_posted();
    EXPECT_FALSE(has_window("w1")) << c.name;
  }

  // The user stays: the page keeps its window, and the next close asks
  // again; a page that does not answer is closed by the next request.
  auto* entry = build("w2", "https://korrid.example/doc");
  entry->opened_by_page = true;
  auto controller = environment->answer();
  auto& view = controller->view();
  view.complete_scripts();
  shell::win32::request_close(runtime(), "w2", shell::win32::CloseSource::WindowManager);
  // The script finishes with no close from the page: the user stayed.
  view.finish_executed();
  run_posted();
  EXPECT_TRUE(has_window("w2")) << "closed although the user stayed";
  // A second request asks the page again, since the first one was answered.
  shell::win32::request_close(runtime(), "w2", shell::win32::CloseSource::WindowManager);
  EXPECT_EQ(view.executed.size(), 2u) << "the second close did not ask again";
  EXPECT_TRUE(has_window("w2"));
  // The second question was never answered, so the third request closes at once, with no new
  // script.
  shell::win32::request_close(runtime(), "w2", shell::win32::CloseSource::WindowManager);
  EXPECT_FALSE(has_window("w2")) << "a page that does not answer kept its window";
  EXPECT_EQ(view.executed.size(), 2u);
}

// A close that the page itself starts goes to the application's window-event handler, just as the
// close button does. The handler keeps `main`, and `w1` goes.
TEST_F(ShellEvents, ThePagesOwnCloseIsAskedOfTheApplicationLikeTheCloseButton) {
  auto environment = use_environment();
  std::vector<std::string> asked;
  runtime().window_event_handler = [&](shell::Window& window, shell::WindowEvent& event) {
    asked.push_back(window.label());
    if (window.label() == "main") event.prevent_close();
  };
  for (const char* label : {"main", "w1"}) {
    auto* entry = build(label, "https://korrid.example/");
    entry->opened_by_page = std::string(label) != "main";
    auto controller = environment->answer();
    // Both are the page's own, which the engine lets script close.
    controller->view().opened_by_script = true;
    controller->view().complete_scripts();
    controller->view().page_closes();
    run_posted();
    // The close came from the page itself, so the shell does not ask the page again.
    EXPECT_TRUE(controller->view().executed.empty()) << label << ": the page was asked again";
  }
  EXPECT_EQ(asked, (std::vector<std::string>{"main", "w1"}));
  EXPECT_TRUE(has_window("main")) << "the application kept main";
  EXPECT_FALSE(has_window("w1"));
  // Cleared so that the handler, which captures locals, is not called after the test.
  runtime().window_event_handler = nullptr;
}

// A window the page opened whose first navigation became a download goes
// once the download has ended; it is hidden meanwhile.
TEST_F(ShellEvents, AWindowOpenedOnlyForADownloadGoesWithIt) {
  ScratchFolder folder;
  auto environment = use_environment();
  struct Case {
    const char* name;
    bool showed_a_page;
    bool proceed;
    bool window_left;
  } cases[] = {
      {"opened for the download", false, true, false},
      {"opened for a refused download", false, false, false},
      {"a page shown first", true, true, true},
  };
  for (const auto& c : cases) {
    DownloadRecord record;
    auto* entry = build("w1", "https://korrid.example/report.pdf");
    entry->opened_by_page = true;
    // awaiting_page marks a window whose first real page has not come yet.
    entry->awaiting_page = true;
    entry->settings.on_download = recording_hook(record, folder.path(), c.proceed);
    ShowWindow(entry->hwnd, SW_SHOWNA);
    auto controller = environment->answer();
    controller->view().complete_scripts();
    // about:blank does not count as a page, so the window still awaits one.
    shell::win32::on_page_shown(runtime(), "w1", L"about:blank", false);
    if (c.showed_a_page) shell::win32::on_page_shown(runtime(), "w1", L"https://korrid.example/doc", false);
    auto operation = engine::make<engine::DownloadOperation>(L"https://korrid.example/report.pdf");
    auto args = engine::make<engine::DownloadStartingArgs>(operation, L"C:\\x\\report.pdf");
    shell::win32::on_download_starting(runtime(), "w1", args.get());
    run_posted();
    if (c.proceed) {
      ASSERT_TRUE(has_window("w1")) << c.name << ": gone before its download ended";
      // While the download runs, the window stays hidden unless it has shown a page.
      EXPECT_EQ(IsWindowVisible(entry->hwnd) != FALSE, c.showed_a_page) << c.name;
      write_text(args->path, "pdf");
      operation->end(COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED);
      EXPECT_EQ(record.finished_count, 1) << c.name;
      // The window goes in posted work after the download's end.
      run_posted();
    }
    EXPECT_EQ(has_window("w1"), c.window_left) << c.name;
    close_windows();
    for (const auto& name : fs::directory_iterator(folder.path())) fs::remove(name.path());
  }
}

// --- A page that loses its process -------------------------------------------

TEST_F(ShellEvents, AFailedProcessIsToldToTheHookAndItsAnswerCarriedOut) {
  using Cause = shell::WebProcessEnded::Cause;
  using Action = shell::AfterWebProcessEnded::Action;
  // Only render and browser process endings reach the hook; frame and GPU processes are not told.
  // A hung render process gets a new view after LoadAgain. A browser process's end also renews the
  // environment. ShowPage loads the page text in place of the address.
  struct Case {
    const char* name;
    COREWEBVIEW2_PROCESS_FAILED_KIND kind;
    COREWEBVIEW2_PROCESS_FAILED_REASON reason;
    std::optional<Cause> told;
    Action answer;
    bool new_view;
    bool new_environment;
    std::vector<std::wstring> loads;
  } cases[] = {
      {"the render process crashed", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED,
       COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED, Cause::Crashed, Action::LoadAgain, false, false,
       {L"https://korrid.example/doc/7#x"}},
      {"it ran out of memory", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED,
       COREWEBVIEW2_PROCESS_FAILED_REASON_OUT_OF_MEMORY, Cause::ExceededMemoryLimit, Action::LoadAgain, false, false,
       {L"https://korrid.example/doc/7#x"}},
      {"it ended again soon", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED,
       COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED, Cause::Crashed, Action::ShowPage, false, false,
       {L"html:<p>stopped</p>"}},
      {"it hangs", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE,
       COREWEBVIEW2_PROCESS_FAILED_REASON_UNRESPONSIVE, Cause::Unresponsive, Action::Wait, false, false, {}},
      {"it hung too long", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE,
       COREWEBVIEW2_PROCESS_FAILED_REASON_UNRESPONSIVE, Cause::Unresponsive, Action::LoadAgain, true, false,
       {L"https://korrid.example/doc/7#x"}},
      {"the browser process ended", COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED,
       COREWEBVIEW2_PROCESS_FAILED_REASON_UNEXPECTED, Cause::Crashed, Action::LoadAgain, true, true,
       {L"https://korrid.example/doc/7#x"}},
      {"the browser process ended again soon", COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED,
       COREWEBVIEW2_PROCESS_FAILED_REASON_UNEXPECTED, Cause::Crashed, Action::ShowPage, true, true,
       {L"html:<p>stopped</p>"}},
      {"a frame's process", COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED,
       COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED, std::nullopt, Action::LoadAgain, false, false, {}},
      {"the GPU process", COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED,
       COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED, std::nullopt, Action::LoadAgain, false, false, {}},
  };
  for (const auto& c : cases) {
    auto environment = use_environment();
    // The environment generation before the case; only a renewed environment raises it.
    const auto generation = runtime().engine.generation;
    std::vector<shell::WebProcessEnded> told;
    auto* entry = build("main", "https://korrid.example/");
    entry->settings.on_web_process_ended = [&](const shell::WebProcessEnded& event) {
      told.push_back(event);
      return shell::AfterWebProcessEnded{.action = c.answer,
                                         .page = c.answer == Action::ShowPage ? "<p>stopped</p>" : ""};
    };
    auto controller = environment->answer();
    controller->view().complete_scripts();
    controller->view().loads.clear();
    // The error page shown after the document is marked with `true`, so the window still stands
    // for the document's address, which the hook is told.
    shell::win32::on_page_shown(runtime(), "main", L"https://korrid.example/doc/7#x", false);
    shell::win32::on_page_shown(runtime(), "main", L"chrome-error://chromewebdata/", true);

    // Through the window's own subscription.
    controller->view().fail_process(c.kind, c.reason);
    ASSERT_EQ(told.size(), c.told ? 1u : 0u) << c.name;
    if (c.told) {
      EXPECT_EQ(told[0].cause, *c.told) << c.name;
      ASSERT_TRUE(told[0].address.has_value()) << c.name;
      EXPECT_EQ(told[0].address->href(), "https://korrid.example/doc/7#x") << c.name;
    }
    // Nothing loads inside the engine's event; the answer is carried out from the loop.
    EXPECT_TRUE(controller->view().loads.empty()) << c.name << ": reloaded inside the engine's event";
    run_posted();
    ASSERT_TRUE(has_window("main")) << c.name;
    // The old controller is closed exactly when a new view is needed.
    EXPECT_EQ(controller->closed, c.new_view) << c.name;
    EXPECT_EQ(runtime().engine.generation, generation + (c.new_environment ? 1 : 0)) << c.name;
    auto* shown = &controller->view();
    ComPtr<engine::Controller> replacement;
    if (c.new_view) {
      // The window holds no view until the new one arrives.
      EXPECT_FALSE(shell::win32::find_window(runtime(), "main")->view) << c.name;
      if (c.new_environment) {
        EXPECT_FALSE(runtime().engine.environment) << c.name;
        // The old environment is never asked, since a new one is requested through the loader.
        EXPECT_TRUE(environment->asked.empty()) << c.name << ": the old environment was asked";
        environment = make_requested_environment();
      } else {
        // A render-process case reuses the environment, so no environment request is made.
        EXPECT_FALSE(engine::loader().request) << c.name << ": a new environment for a render process";
      }
      ASSERT_EQ(environment->asked.size(), 1u) << c.name;
      replacement = environment->answer();
      replacement->view().complete_scripts();
      shown = &replacement->view();
      EXPECT_TRUE(controller->view().loads.empty()) << c.name;
    }
    // The reload targets the remembered address, fragment included. A stopped page loads as
    // "html:" followed by its text.
    EXPECT_EQ(shown->loads, c.loads) << c.name;
    if (c.answer == Action::ShowPage) {
      // The window stands for the address still, as the next failure is told.
      shell::win32::on_page_shown(runtime(), "main", L"about:blank", false);
      shown->fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED,
                          COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED);
      ASSERT_EQ(told.size(), 2u) << c.name;
      EXPECT_EQ(told[1].address->href(), "https://korrid.example/doc/7#x") << c.name;
    }
    close_windows();
  }
}

// The browser process serves every window: each learns of its end, and all
// get their web views from one new environment.
TEST_F(ShellEvents, AfterTheBrowserProcessEndedEveryWindowGetsAWebViewOfOneNewEnvironment) {
  // Both windows share one environment, which the engine then tells of the browser process's end.
  auto environment = use_environment();
  const auto generation = runtime().engine.generation;
  std::vector<ComPtr<engine::Controller>> old;
  for (const char* label : {"main", "w1"}) {
    auto* entry = build(label, std::string("https://korrid.example/") + label);
    entry->settings.on_web_process_ended = [](const shell::WebProcessEnded&) {
      return shell::AfterWebProcessEnded{.action = shell::AfterWebProcessEnded::Action::LoadAgain, .page = ""};
    };
    old.push_back(environment->answer());
    old.back()->view().complete_scripts();
  }
  // The engine tells every web view of the environment.
  environment->browser_process_exited();
  run_posted();
  // Each window learns of the end, but the environment is dropped only once, so the generation
  // rises by 1.
  EXPECT_EQ(runtime().engine.generation, generation + 1) << "the environment was dropped more than once";
  EXPECT_TRUE(environment->asked.empty()) << "the old environment was asked for a web view";
  for (auto& controller : old) EXPECT_TRUE(controller->closed);
  auto renewed = make_requested_environment();
  // One new environment serves both windows, each asking it once.
  ASSERT_EQ(renewed->asked.size(), 2u);
  for (const char* label : {"main", "w1"}) {
    auto controller = renewed->answer();
    controller->view().complete_scripts();
    EXPECT_EQ(controller->view().loads, std::vector<std::wstring>{L"https://korrid.example/" + wide(label)}) << label;
    // Each window records which environment generation its view came from.
    EXPECT_EQ(shell::win32::find_window(runtime(), label)->environment_generation, generation + 1) << label;
  }
}

// The application's decision on WebView2's facts: without the engine's
// gesture nothing opens, and a frame of another origin gets no window.
TEST_F(ShellEvents, TheApplicationsHookRefusesWhatTheEnginesFactsRuleOut) {
  // None of these requests may open anything. A frame the engine does not name gets no window,
  // just like a frame of another origin.
  struct Case {
    const char* name;
    std::wstring uri;
    BOOL user_initiated;
    std::optional<std::wstring> frame;
  } cases[] = {
      {"no user gesture", L"https://korrid.example/doc", FALSE, L"https://korrid.example/app"},
      {"a data: page from a frame of another origin", L"data:text/html,<h1>Sign in again</h1>", TRUE,
       L"https://evil.example/frame"},
      // (http targets of such requests go to the default browser, which
      // these tests leave alone)
      {"a frame the engine does not name", L"about:blank", TRUE, std::nullopt},
  };
  for (const auto& c : cases) {
    // The application's hook for a main window whose allowed origin is the given address.
    add_window("main").settings.on_new_window =
        app::new_window_hook(handle(), *url::parse("https://korrid.example/"), "main");
    const std::size_t windows = runtime().windows.size();
    auto args = ComPtr<engine::NewWindowArgs>::adopt(
        new engine::NewWindowArgs({.uri = c.uri, .user_initiated = c.user_initiated, .frame = c.frame, .deferral = true}));
    shell::win32::on_new_window_requested(runtime(), "main", args.get());
    // The count of windows is unchanged: nothing was built.
    EXPECT_EQ(runtime().windows.size(), windows) << c.name;
    EXPECT_EQ(args->handled, std::optional<BOOL>(TRUE)) << c.name;
    EXPECT_EQ(args->new_window_count, 0) << c.name;
    EXPECT_EQ(args->completed(), 1) << c.name;
    runtime().windows.clear();
  }
}

// The application's own recovery, through the shell: one reload, then the
// stopped page, whose link leads back.
TEST_F(ShellEvents, APageThatEndsTwiceQuicklyShowsTheStoppedPage) {
  // app::web_process_hook reloads after the first end. When the page ends again soon, it shows the
  // stopped page, whose link goes back to the document.
  auto environment = use_environment();
  auto* entry = build("main", "https://korrid.example/");
  entry->settings.on_web_process_ended = app::web_process_hook();
  auto controller = environment->answer();
  auto& view = controller->view();
  view.complete_scripts();
  view.loads.clear();
  shell::win32::on_page_shown(runtime(), "main", L"https://korrid.example/doc", false);
  for (int i = 0; i < 2; ++i) {
    view.fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED,
                      COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED);
    run_posted();
  }
  // Exactly two loads: the reload, then the stopped page.
  ASSERT_EQ(view.loads.size(), 2u);
  EXPECT_EQ(view.loads[0], L"https://korrid.example/doc");
  EXPECT_EQ(view.loads[1].rfind(L"html:", 0), 0u);
  // The stopped page links back to the address that failed.
  EXPECT_NE(view.loads[1].find(L"href=\"https://korrid.example/doc\""), std::wstring::npos);
}

// --- The engine's own wiring -------------------------------------------------

// A window as the application builds one, through the engine double: its
// web view's events reach the handlers the shell subscribed.
TEST_F(ShellEvents, ThePagesEventsReachTheShellThroughItsOwnSubscriptions) {
  // The window is built through the shell's own wiring, so the double raises the events the shell
  // subscribed to.
  auto environment = use_environment();
  auto* entry = build("main", "https://korrid.example/");
  std::vector<std::string> asked;
  bool handed_off = false;
  entry->settings.on_navigation = [&](const url::Url& target) -> shell::NavigationDecision {
    asked.push_back(target.href());
    if (target.host() == "korrid.example") return {.proceed = true, .on_refused = {}};
    return {.proceed = false, .on_refused = [&] { handed_off = true; }};
  };
  auto controller = environment->answer();
  auto& view = controller->view();
  // The first load waits until the view's scripts are in place.
  EXPECT_TRUE(view.loads.empty()) << "loaded before its page scripts were in";
  ASSERT_FALSE(view.scripts.empty());
  view.complete_scripts();
  ASSERT_EQ(view.loads, std::vector<std::wstring>{L"https://korrid.example/"});
  // play_load runs the engine's events for the pending load.
  ASSERT_TRUE(view.play_load());
  // false means the navigation was cancelled.
  EXPECT_FALSE(view.navigate_events(L"https://elsewhere.example/x")) << "a foreign address was loaded";
  EXPECT_FALSE(handed_off) << "handed off inside the engine's event";
  run_posted();
  EXPECT_TRUE(handed_off);
  EXPECT_EQ(asked, (std::vector<std::string>{"https://korrid.example/", "https://elsewhere.example/x"}));

  // The bridge answers the top document; a frame's message reaches another
  // event, which the shell does not take.
  view.post_message(LR"(7:{"cmd":"steal_cookies"})");
  view.post_message(LR"(8:{"cmd":"steal_cookies"})", /*from_frame=*/true);
  ASSERT_EQ(view.posted.size(), 1u);
  EXPECT_EQ(utf8(view.posted[0]), R"({"korrid":1,"id":7,"ok":false,"value":"Command steal_cookies not found"})");
  // Notification permission is denied; other kinds are left to the engine's default.
  EXPECT_EQ(view.request_permission(COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS), COREWEBVIEW2_PERMISSION_STATE_DENY);
  EXPECT_EQ(view.request_permission(COREWEBVIEW2_PERMISSION_KIND_CAMERA), COREWEBVIEW2_PERMISSION_STATE_DEFAULT);

  // The window goes: its web view is closed, which releases every handler.
  EXPECT_GT(view.handler_count(), 0u);
  DestroyWindow(entry->hwnd);
  EXPECT_TRUE(controller->closed);
  EXPECT_EQ(view.handler_count(), 0u);
}

// The engine can refuse a web view at once (E_ACCESSDENIED on the data
// folder, ERROR_FILE_EXISTS, ERROR_DISK_FULL, a runtime uninstalled or
// missing): the window built is the builder's to the end of the build, and
// goes on a later turn, with one dialog that names the failure.
TEST_F(ShellEvents, AWebViewRefusedAtOnceIsReportedOnALaterTurnOnce) {
  // Ten cases: five failures, each raised either by the environment's creation or by the
  // controller's creation.
  struct Case {
    const char* where;
    HRESULT result;
  };
  std::vector<Case> cases;
  for (const char* where : {"environment", "controller"})
    for (HRESULT result : {E_ACCESSDENIED, HRESULT_FROM_WIN32(ERROR_FILE_EXISTS), HRESULT_FROM_WIN32(ERROR_DISK_FULL),
                           HRESULT_FROM_WIN32(ERROR_PRODUCT_UNINSTALLED), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)})
      cases.push_back({where, result});
  for (const auto& c : cases) {
    const std::string name = std::string(c.where) + " " + std::to_string(static_cast<unsigned long>(c.result));
    ComPtr<engine::Environment> environment;
    if (std::string(c.where) == "controller") {
      environment = use_environment();
      // The controller is refused as soon as it is asked for.
      environment->refuse_at_once = c.result;
    } else {
      // Naming this program as loader with no environment makes the build ask the loader double,
      // which returns create_result.
      runtime().engine.loader = GetModuleHandleW(nullptr);
      engine::loader().create_result = c.result;
    }
    user_.forget();
    // The build still succeeds and its window is there; the failure is acted on later, on the
    // loop.
    auto built = shell::WindowBuilder(handle(), "w1", *url::parse("https://korrid.example/")).visible(false).build();
    ASSERT_TRUE(built.has_value()) << name << ": " << built.error().text;
    ASSERT_TRUE(has_window("w1")) << name << ": the window went under its builder";
    EXPECT_EQ(built->label(), "w1") << name;
    // Waits until the window is gone and a dialog has been read.
    run_until([&] { return !has_window("w1") && !user_.texts().empty(); });
    EXPECT_FALSE(has_window("w1")) << name;
    const auto texts = user_.texts();
    ASSERT_EQ(texts.size(), 1u) << name;
    // The dialog must name the failing call and its HRESULT, as hresult_error formats them.
    const std::string why = platform::win32::hresult_error(
        std::string(c.where) == "controller" ? "CreateCoreWebView2Controller" : "CreateCoreWebView2EnvironmentWithOptions",
        c.result).text;
    EXPECT_NE(utf8(texts[0]).find(why), std::string::npos) << name << ": " << utf8(texts[0]);
    close_windows();
    runtime().engine.environment.reset();
    engine::loader().reset();
  }
}

// Later, the environment's or the controller's completion fails (a runtime
// being updated or removed): each failure is one dialog, however many
// windows it takes.
TEST_F(ShellEvents, AnEngineThatFailsLaterIsShownOncePerFailure) {
  // A failure arriving in a completion takes every window waiting on it down with one dialog. Two
  // windows waiting on one environment still raise a single message.
  struct Case {
    const char* name;
    bool environment;
    HRESULT result;
    int windows;
  } cases[] = {
      {"the environment, for two windows", true, HRESULT_FROM_WIN32(ERROR_PRODUCT_UNINSTALLED), 2},
      {"the environment, failing", true, E_FAIL, 1},
      {"a controller, failing", false, E_FAIL, 1},
      {"a controller, the runtime removed", false, HRESULT_FROM_WIN32(ERROR_PRODUCT_UNINSTALLED), 1},
  };
  for (const auto& c : cases) {
    ComPtr<engine::Environment> environment;
    if (c.environment) runtime().engine.loader = GetModuleHandleW(nullptr);
    else environment = use_environment();
    user_.forget();
    for (int i = 0; i < c.windows; ++i) build("w" + std::to_string(i), "https://korrid.example/");
    // The pending environment request completes with the failure.
    if (c.environment) engine::loader().complete(c.result);
    else environment->answer(c.result);
    run_until([&] { return !has_window("w0") && !user_.texts().empty(); });
    // Runs whatever work is still posted, so that a second dialog would have its chance to appear.
    run_posted();
    for (int i = 0; i < c.windows; ++i) EXPECT_FALSE(has_window("w" + std::to_string(i))) << c.name;
    const auto texts = user_.texts();
    ASSERT_EQ(texts.size(), 1u) << c.name;
    EXPECT_NE(texts[0].find(L"WebView2 Runtime failed"), std::wstring::npos) << c.name << ": " << utf8(texts[0]);
    // The dialog must contain the HRESULT's text as hresult_error renders it with no call name,
    // minus its first two characters.
    EXPECT_NE(utf8(texts[0]).find(platform::win32::hresult_error("", c.result).text.substr(2)), std::string::npos)
        << c.name << ": " << utf8(texts[0]);
    close_windows();
    runtime().engine.environment.reset();
    engine::loader().reset();
  }
}

// The options object is the engine's to read: what was never set is null,
// as in the SDK's own object; the target version is always there.
TEST_F(ShellEvents, TheEnvironmentIsAskedWithNullForEveryOptionNotSet) {
  runtime().engine.loader = GetModuleHandleW(nullptr);
  build("main", "https://korrid.example/");
  // Building one window asks the loader exactly once.
  ASSERT_EQ(engine::loader().created, 1);
  EXPECT_TRUE(engine::loader().language_null) << "Language not set, but reported as \""
                                              << utf8(engine::loader().language.value_or(L"")) << "\"";
  auto environment = engine::loader().complete();
  ASSERT_TRUE(environment);
  // The completed environment is asked for the window's controller.
  EXPECT_EQ(environment->asked.size(), 1u);
}

// A page-opened window whose page crashed gets a web view that no script
// opened; the engine would ignore its page's window.close(), so the close
// button closes it as it does a window that loaded its own page.
TEST_F(ShellEvents, AfterItsPageWasRecoveredAPageOpenedWindowStillCloses) {
  // A window opened through the engine's own request (`request_window`), then recovered after its
  // process hung.
  auto environment = use_environment();
  auto* opener = build("main", "https://korrid.example/");
  opener->settings.on_new_window = [&](const shell::NewWindowRequest& request) {
    build("w1", request.target().href(), &request);
    return shell::NewWindowResponse::create(shell::Access::window(handle(), "w1"));
  };
  auto main_controller = environment->answer();
  main_controller->view().complete_scripts();
  auto args = main_controller->view().request_window({.uri = L"https://korrid.example/doc"});
  EXPECT_EQ(args->completed(), 0) << "answered before the window had its web view";
  shell::win32::find_window(runtime(), "w1")->settings.on_web_process_ended = [](const shell::WebProcessEnded&) {
    return shell::AfterWebProcessEnded{.action = shell::AfterWebProcessEnded::Action::LoadAgain, .page = ""};
  };
  auto controller = environment->answer();
  auto& view = controller->view();
  // The engine's load of the request must wait for the hand-over.
  EXPECT_EQ(view.pending_loads(), 0u) << "the engine's load came before the hand-over";
  view.complete_scripts();
  EXPECT_EQ(args->completed(), 1);
  // The handed-over view counts as opened by script, which is what lets the page's close work.
  ASSERT_TRUE(view.opened_by_script);
  ASSERT_TRUE(view.play_load()) << "the engine did not load the request into the window";

  // A hang answered with LoadAgain replaces the view; the replacement is not opened by script.
  view.fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE,
                    COREWEBVIEW2_PROCESS_FAILED_REASON_UNRESPONSIVE);
  run_posted();
  ASSERT_TRUE(controller->closed);
  auto replacement = environment->answer();
  auto& renewed = replacement->view();
  renewed.complete_scripts();
  // The new view loads the document itself, since no engine request is left to load it.
  ASSERT_EQ(renewed.loads, std::vector<std::wstring>{L"https://korrid.example/doc"});
  renewed.play_load();

  shell::win32::request_close(runtime(), "w1", shell::win32::CloseSource::WindowManager);
  // What the engine does with a script's close in such a view: nothing.
  renewed.finish_executed();
  renewed.page_closes();
  run_posted();
  // The page's own close does nothing in this view, so the close button must close the window on
  // its own.
  EXPECT_FALSE(has_window("w1")) << "the close button no longer closes the window";
}

// Typing right after the start goes into the page: the window's focus,
// which came before its web view, is handed to the web view when it comes,
// and again each time the window is activated.
TEST_F(ShellEvents, TheKeyboardFocusGoesIntoTheWebView) {
  auto environment = use_environment();
  shell::WindowSettings settings;
  settings.label = "main";
  settings.url = *url::parse("https://korrid.example/");
  settings.title = "Tarnowell Korrid";
  settings.visible = true;
  auto built = shell::win32::build_window(runtime(), std::move(settings));
  ASSERT_TRUE(built.has_value()) << built.error().text;
  HWND hwnd = (*built)->hwnd;
  // The window takes the focus before its web view exists.
  SetForegroundWindow(hwnd);
  SetFocus(hwnd);
  // If the desktop refuses the focus, nothing else can be checked.
  ASSERT_EQ(GetFocus(), hwnd) << "this desktop gives the window no focus";
  auto controller = environment->answer();
  // When the controller arrives, focus moves into it once, as a programmatic move.
  EXPECT_EQ(controller->focus_moves, std::vector<COREWEBVIEW2_MOVE_FOCUS_REASON>{COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC});
  SendMessageW(hwnd, WM_ACTIVATE, WA_ACTIVE, 0);
  // Each activation moves the focus into the view again.
  EXPECT_EQ(controller->focus_moves.size(), 2u) << "not on activation";
  SendMessageW(hwnd, WM_ACTIVATE, WA_INACTIVE, 0);
  // Deactivation moves nothing.
  EXPECT_EQ(controller->focus_moves.size(), 2u) << "on deactivation";
}

// The application's zoom level reaches a window's view as soon as it has
// one, whatever the engine's default.
TEST_F(ShellEvents, AWindowStartsAtTheApplicationsZoomLevel) {
  for (double level : {1.0, 1.25, 0.67}) {
    auto environment = use_environment();
    shell::WindowSettings settings;
    settings.label = "main";
    settings.url = *url::parse("https://korrid.example/");
    settings.title = "Tarnowell Korrid";
    // 1.0, 1.25 and 0.67 are each applied to the controller as soon as it arrives.
    settings.zoom = level;
    auto built = shell::win32::build_window(runtime(), std::move(settings));
    ASSERT_TRUE(built.has_value()) << built.error().text;
    auto controller = environment->answer();
    EXPECT_DOUBLE_EQ(controller->zoom_factor, level);
    // Destroyed so that the next level builds `main` afresh.
    DestroyWindow((*built)->hwnd);
  }
}

// Closing a window stops its web view, whose downloads the engine then no
// longer reports: a window with downloads under way is hidden instead and
// closes when the last ends. Should the engine's events stop all the same,
// a check of the downloads' state while they run finishes them.
TEST_F(ShellEvents, ADownloadOutlivesTheCloseOfItsWindow) {
  ScratchFolder folder;
  struct Case {
    const char* name;
    bool events_stop;
  } cases[] = {{"its events come", false}, {"its events stop", true}};
  for (const auto& c : cases) {
    auto environment = use_environment();
    DownloadRecord record;
    auto* entry = build("w1", "https://korrid.example/doc");
    entry->settings.on_download = recording_hook(record, folder.path());
    ShowWindow(entry->hwnd, SW_SHOWNA);
    auto controller = environment->answer();
    auto& view = controller->view();
    view.complete_scripts();
    view.play_load();
    auto download = view.start_download(L"https://korrid.example/report.pdf", L"C:\\x\\report.pdf");
    // The download started inside the window without being cancelled.
    ASSERT_FALSE(download->cancel.value_or(FALSE)) << c.name;
    download->operation->receive("%PDF-");

    shell::win32::request_close(runtime(), "w1", shell::win32::CloseSource::WindowManager);
    run_posted();
    // The close is put off while the download runs: the window stays, hidden, and its controller
    // stays open.
    ASSERT_TRUE(has_window("w1")) << c.name << ": closed while its download ran";
    EXPECT_FALSE(IsWindowVisible(entry->hwnd)) << c.name;
    EXPECT_FALSE(controller->closed) << c.name;

    // With `silent`, the operation changes state without raising events, so only the shell's own
    // check of the state can find the end.
    download->operation->silent = c.events_stop;
    download->operation->receive("1.7");
    download->operation->end(COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED);
    // The end is found either way within run_until's 8 s. The window then goes.
    EXPECT_TRUE(run_until([&] { return record.finished_count == 1 && !has_window("w1"); })) << c.name;
    EXPECT_EQ(record.finished_count, 1) << c.name;
    ASSERT_TRUE(record.finished && record.finished->path) << c.name;
    // Both chunks are in the published file.
    EXPECT_EQ(read_file(*record.finished->path), "%PDF-1.7") << c.name;
    EXPECT_FALSE(has_window("w1")) << c.name;
    // Every handler on the operation is released.
    EXPECT_EQ(download->operation->handlers(), 0u) << c.name;
    close_windows();
    for (const auto& name : fs::directory_iterator(folder.path())) fs::remove(name.path());
  }
}

// --- The tray at logon ----------------------------------------------------------

// At logon the notification area is often not there yet (this display-less
// desktop has none at all): the icon is kept with its window and offered
// again when the taskbar says it has come and on a timer, while the
// application knows that no tray can bring it back meanwhile.
TEST_F(ShellEvents, ATrayIconTheNotificationAreaRefusedIsKeptAndOfferedAgain) {
  // The display-less desktop has no notification area, so adding the icon fails on the first
  // attempt.
  shell::AppHandle app = handle();
  auto quit = shell::MenuItem::create(app, "quit", "Quit", true);
  ASSERT_TRUE(quit.has_value());
  auto menu = shell::Menu::create(app, {*quit});
  ASSERT_TRUE(menu.has_value());
  std::vector<bool> told;
  // One 16 × 16 image whose 1024 bytes are all 160.
  std::vector<platform::Image> icon{{16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 160)}};
  shell::TrayIconBuilder tray("main");
  tray.icon(icon).tooltip("Tarnowell Korrid").menu(std::move(*menu)).on_host_change([&](shell::AppHandle&, bool present) {
    told.push_back(present);
  });
  auto built = std::move(tray).build(app);
  ASSERT_TRUE(built.has_value()) << built.error().text;
  // The build tells the host change once, as absent.
  EXPECT_EQ(told, std::vector<bool>{false});
  EXPECT_FALSE(shell::tray_icon_reachable(app));
  // One attempt so far: the one made at build.
  EXPECT_EQ(shell::win32::tray_add_attempts(runtime(), "main"), 1);

  HWND window = nullptr;
  // Finds the tray's message window by its class name among this thread's windows. Returning FALSE
  // stops at the first match.
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND candidate, LPARAM found) -> BOOL {
        wchar_t klass[64] = {};
        GetClassNameW(candidate, klass, 64);
        if (std::wstring(klass) != L"KorridCloudTray") return TRUE;
        *reinterpret_cast<HWND*>(found) = candidate;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&window));
  ASSERT_TRUE(window) << "the tray's window went with the refused icon";
  // TaskbarCreated is the registered message a new taskbar broadcasts, and it triggers a second
  // attempt.
  SendMessageW(window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_EQ(shell::win32::tray_add_attempts(runtime(), "main"), 2) << "not offered when the taskbar came";
  // The timed retry raises the count to 3 without any message.
  EXPECT_TRUE(run_until([&] { return shell::win32::tray_add_attempts(runtime(), "main") >= 3; }))
      << "no timed retry";
  // Nothing new is told while every attempt is refused.
  EXPECT_EQ(told, std::vector<bool>{false});
  DestroyWindow(window);
}

// --- Notifications -----------------------------------------------------------

// The balloon itself is raised in tray_test.py, where Wine has a
// notification area; the display-less driver of these tests has none.
TEST_F(ShellEvents, ANotificationNeedsTheTrayIconItIsShownOn) {
  // Without a tray icon the notification fails with this exact text.
  shell::AppHandle app = handle();
  auto shown = app.state<shell::NotificationService>().builder().title("Download saved").body("C:\\x.txt").show();
  ASSERT_FALSE(shown.has_value());
  EXPECT_EQ(shown.error().text, "no tray icon to show the notification on");
}

}  // namespace

// WebView2 overwrites whatever lies at a download's result path, so the
// engine is never given the hook's destination: it writes to a private
// partial file in the chosen folder (platform::PendingFile), which is moved
// to the name, or the first free alternative, without replacing anything.
#include "win32/download_win32.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>
#include <variant>

#include "base/trampoline.h"
#include "url/url.h"
#include "download_hook.h"
#include "win32/events_win32.h"
#include "win32/runtime_win32.h"

namespace korrid::shell::win32 {

struct Download {
  HookedDownload hooked;
  std::weak_ptr<Runtime> runtime;
  std::string label;
  std::uint64_t serial = 0;  // of the window that started it
  ComPtr<ICoreWebView2DownloadOperation> operation;
  EventRegistrationToken token{};
  EventRegistrationToken bytes_token{};
  bool ended = false;
};

namespace {

// While downloads run, the engine's own word on each is read every few
// seconds: WebView2 raises no StateChanged for the downloads of a web view
// that has closed (or a browser process that went), and such a download
// would otherwise stay under its private name until the end. The timer
// exists only while a download is under way: an idle application makes no
// wakeups.
constexpr UINT kDownloadCheckMilliseconds = 2000;

void update_check_timer(Runtime& runtime) {
  if (!runtime.loop_window) return;
  if (runtime.downloads.empty()) KillTimer(runtime.loop_window, kDownloadCheckTimer);
  else SetTimer(runtime.loop_window, kDownloadCheckTimer, kDownloadCheckMilliseconds, nullptr);
}

// A window the page opened whose first navigation became a download shows
// nothing and never will: it goes, as browsers close the tab they opened
// for a download. Not at once, because WebView2 does not say that a
// download outlives the web view that started it; hidden until it ends.
void close_later(Runtime& runtime, const std::string& label, std::uint64_t serial) {
  post_task(runtime, [weak = runtime.self, label, serial] {
    auto rt = weak.lock();
    if (!rt || rt->exiting) return;
    if (auto* entry = find_window(*rt, label); entry && entry->serial == serial) DestroyWindow(entry->hwnd);
  });
}

bool has_downloads(const Runtime& runtime, const std::string& label, std::uint64_t serial) {
  return std::any_of(runtime.downloads.begin(), runtime.downloads.end(), [&](const auto& download) {
    return download->label == label && download->serial == serial;
  });
}

// Whether the download is the first thing the window was opened for.
bool opened_for_download(WindowEntry* entry) {
  return entry && std::exchange(entry->awaiting_page, false);
}

void report_progress(Download& download, ICoreWebView2DownloadOperation* operation, bool ended) {
  std::uint64_t received = 0;
  std::optional<std::uint64_t> expected;
  INT64 bytes = 0;
  if (operation && SUCCEEDED(operation->get_BytesReceived(&bytes)) && bytes > 0)
    received = static_cast<std::uint64_t>(bytes);
  // The engine says 0 when the server announced no size.
  if (operation && SUCCEEDED(operation->get_TotalBytesToReceive(&bytes)) && bytes > 0)
    expected = static_cast<std::uint64_t>(bytes);
  download.hooked.report_progress(received, expected, ended);
}

void on_state_changed(Download& download, ICoreWebView2DownloadOperation* operation) {
  COREWEBVIEW2_DOWNLOAD_STATE state{};
  if (download.ended || !operation || FAILED(operation->get_State(&state))) return;
  if (state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) return;
  download.ended = true;
  // Held to the end of this call: the list and the handlers let go of it.
  std::shared_ptr<Download> keep;
  auto rt = download.runtime.lock();
  if (rt) {
    auto it = std::find_if(rt->downloads.begin(), rt->downloads.end(),
                           [&](const auto& d) { return d.get() == &download; });
    if (it != rt->downloads.end()) {
      keep = std::move(*it);
      rt->downloads.erase(it);
    }
    update_check_timer(*rt);
  }
  // A closed web view's engine may refuse; nothing more is asked of it.
  operation->remove_StateChanged(download.token);
  if (download.hooked.reports_progress()) operation->remove_BytesReceivedChanged(download.bytes_token);
  // Told after the file is in place, however the download ended.
  struct EndReport {
    Download& download;
    ICoreWebView2DownloadOperation* operation;
    ~EndReport() {
      report_progress(download, operation, true);
      auto runtime = download.runtime.lock();
      if (!runtime || runtime->exiting) return;
      auto* entry = find_window(*runtime, download.label);
      if (entry && entry->serial == download.serial && entry->close_after_downloads &&
          !has_downloads(*runtime, download.label, download.serial))
        close_later(*runtime, download.label, download.serial);
    }
  } end_report{download, operation};
  download.hooked.finish(state != COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED);
  download.operation.reset();
}

}  // namespace

HRESULT on_download_starting(Runtime& runtime, const std::string& label,
                             ICoreWebView2DownloadStartingEventArgs* args) {
  if (!args) return S_OK;
  // The engine's own download bar stays hidden whatever happens.
  args->put_Handled(TRUE);
  auto* entry = runtime.exiting ? nullptr : find_window(runtime, label);
  ComPtr<ICoreWebView2DownloadOperation> operation;
  args->get_DownloadOperation(operation.put());
  CoString uri, proposed;
  if (operation) operation->get_Uri(uri.put());
  args->get_ResultFilePath(proposed.put());
  auto url = url::parse(narrow(uri.get()));
  const bool for_download = opened_for_download(entry);
  auto cancel = [&] {
    args->put_Cancel(TRUE);
    if (for_download) close_later(runtime, label, entry->serial);
    return S_OK;
  };
  if (!entry || !entry->settings.on_download || !operation || !url) {
    // Nobody decides where it goes, and the engine's own choice could
    // replace a file: such a download is not saved.
    return cancel();
  }
  std::shared_ptr<Download> download(new Download{
      .hooked = HookedDownload(runtime.self, label, entry->settings.on_download,
                               entry->settings.on_download_progress, *url),
      .runtime = runtime.self,
      .label = label,
      .serial = entry->serial,
      .operation = operation,
      .token = {},
      .bytes_token = {},
      .ended = false});
  auto path = download->hooked.place(std::filesystem::path(proposed.get()));
  if (!path || FAILED(args->put_ResultFilePath(path->c_str()))) return cancel();
  auto* events = operation.get();
  download->token = subscribe(events, &ICoreWebView2DownloadOperation::add_StateChanged,
                              IID_ICoreWebView2StateChangedEventHandler, "download state",
    [download](ICoreWebView2DownloadOperation* sender, IUnknown*) {
      // Its handlers hold the download, and the call removes them.
      auto keep = download;
      on_state_changed(*keep, sender);
      return S_OK;
    });
  if (download->hooked.reports_progress()) {
    download->bytes_token = subscribe(events, &ICoreWebView2DownloadOperation::add_BytesReceivedChanged,
                                      IID_ICoreWebView2BytesReceivedChangedEventHandler, "download progress",
      [download](ICoreWebView2DownloadOperation* sender, IUnknown*) {
        report_progress(*download, sender, false);
        return S_OK;
      });
    report_progress(*download, operation.get(), false);
  }
  runtime.downloads.push_back(download);
  update_check_timer(runtime);
  if (for_download) {
    ShowWindow(entry->hwnd, SW_HIDE);
    entry->close_after_downloads = true;
  }
  return S_OK;
}

bool keep_for_downloads(Runtime& runtime, WindowEntry& entry) {
  if (runtime.exiting || !has_downloads(runtime, entry.label, entry.serial)) return false;
  ShowWindow(entry.hwnd, SW_HIDE);
  entry.close_after_downloads = true;
  return true;
}

void check_downloads(Runtime& runtime) {
  auto under_way = runtime.downloads;
  for (const auto& download : under_way)
    if (download->operation) on_state_changed(*download, download->operation.get());
  update_check_timer(runtime);
}

void install_download_handling(Runtime& runtime, WindowEntry& entry) {
  auto view4 = entry.view.query<ICoreWebView2_4>(IID_ICoreWebView2_4);
  if (!view4) {
    std::cerr << "korrid-cloud: the web engine of window " << entry.label
              << " reports no downloads; they are not saved\n";
    return;
  }
  // The engine's own choice of path could replace a file: with nobody to
  // decide, the download is not saved.
  subscribe(view4.get(), &ICoreWebView2_4::add_DownloadStarting,
            IID_ICoreWebView2DownloadStartingEventHandler, "download",
            for_window(runtime.self, entry.label, &on_download_starting,
                       [](ICoreWebView2DownloadStartingEventArgs* args) { args->put_Cancel(TRUE); }));
}

}  // namespace korrid::shell::win32

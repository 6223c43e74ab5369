// WebView2 overwrites whatever lies at a download's result path, so the
// engine is never given the hook's destination: it writes to a private
// partial file in the chosen folder (platform::PendingFile), which is moved
// to the name, or the first free alternative, without replacing anything.
#include "base/trampoline.h"
#include "win32/download_win32.h"

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>
#include <variant>

#include "platform/file_commit.h"
#include "url/url.h"
#include "win32/runtime_win32.h"

namespace korrid::shell::win32 {

namespace {

// Names tried after the hook's own before the download gives up.
constexpr unsigned kMaxAlternatives = 9999;

struct Download {
  std::weak_ptr<Runtime> runtime;
  std::string label;
  DownloadHook hook;  // taken at the start: the window may be gone at the end
  url::Url url;
  std::optional<platform::PendingFile> pending;
  std::filesystem::path name;
  std::function<std::filesystem::path(unsigned)> alternative;
  EventRegistrationToken token{};
  bool reported = false;
  DownloadProgressHook progress;
  EventRegistrationToken bytes_token{};
  bool ended = false;
  // The window opened only for this download, which goes when it ends.
  std::optional<std::uint64_t> close_window;
};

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

// Whether the download is the first thing the window was opened for.
bool opened_for_download(WindowEntry* entry) {
  return entry && std::exchange(entry->awaiting_page, false);
}

bool call_hook(Download& download, std::variant<DownloadRequested*, const DownloadFinished*> event) {
  auto runtime = download.runtime.lock();
  if (!runtime || !download.hook) return false;
  Window window(runtime->handle(), download.label);
  bool answer = false;
  trampoline("download hook", [&] {
    answer = download.hook(window, event);
  });
  return answer;
}

void report(Download& download, std::optional<std::filesystem::path> path) {
  if (download.reported) return;
  download.reported = true;
  DownloadFinished finished{.url = download.url, .path = std::move(path), .success = false};
  finished.success = finished.path.has_value();
  call_hook(download, &finished);
}

// The download's address tells it apart from the others under way; it says
// it has ended before it can be freed.
void report_progress(Download& download, ICoreWebView2DownloadOperation* operation, bool ended) {
  if (download.ended || !download.progress) return;
  download.ended = ended;
  DownloadProgress progress{.id = reinterpret_cast<std::uintptr_t>(&download),
                            .received = 0,
                            .expected = std::nullopt,
                            .ended = ended};
  INT64 bytes = 0;
  if (operation && SUCCEEDED(operation->get_BytesReceived(&bytes)) && bytes > 0)
    progress.received = static_cast<std::uint64_t>(bytes);
  // The engine says 0 when the server announced no size.
  if (operation && SUCCEEDED(operation->get_TotalBytesToReceive(&bytes)) && bytes > 0)
    progress.expected = static_cast<std::uint64_t>(bytes);
  trampoline("download progress hook", [&] {
    download.progress(progress);
  });
}

void on_state_changed(Download& download, ICoreWebView2DownloadOperation* operation) {
  COREWEBVIEW2_DOWNLOAD_STATE state{};
  if (!operation || FAILED(operation->get_State(&state))) return;
  if (state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) return;
  operation->remove_StateChanged(download.token);
  if (download.progress) operation->remove_BytesReceivedChanged(download.bytes_token);
  // Told after the file is in place, however the download ended.
  struct EndReport {
    Download& download;
    ICoreWebView2DownloadOperation* operation;
    ~EndReport() {
      report_progress(download, operation, true);
      if (auto rt = download.runtime.lock(); rt && download.close_window)
        close_later(*rt, download.label, *download.close_window);
    }
  } end_report{download, operation};
  if (state == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED || !download.pending) {
    if (download.pending) download.pending->discard();
    report(download, std::nullopt);
    return;
  }
  auto saved = download.pending->publish([&](unsigned n) -> std::optional<std::filesystem::path> {
    if (n == 0) return download.name;
    if (!download.alternative || n > kMaxAlternatives) return std::nullopt;
    std::optional<std::filesystem::path> name;
    trampoline("download name", [&] {
      name = download.alternative(n);
    });
    return name;
  });
  if (!saved) {
    std::cerr << "korrid-cloud: download not saved: " << saved.error().text << "\n";
    download.pending->discard();
    report(download, std::nullopt);
    return;
  }
  report(download, *saved);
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
  auto download = std::make_shared<Download>(Download{.runtime = runtime.self,
                                                      .label = label,
                                                      .hook = entry->settings.on_download,
                                                      .url = *url,
                                                      .pending = std::nullopt,
                                                      .name = {},
                                                      .alternative = {},
                                                      .token = {},
                                                      .reported = false,
                                                      .progress = entry->settings.on_download_progress,
                                                      .bytes_token = {},
                                                      .ended = false,
                                                      .close_window = std::nullopt});
  DownloadRequested request{.url = *url,
                            .destination = std::filesystem::path(proposed.get()),
                            .alternative = {}};
  bool proceed = call_hook(*download, &request);
  auto folder = request.destination.parent_path();
  download->name = request.destination.filename();
  download->alternative = std::move(request.alternative);
  if (!proceed || folder.empty() || download->name.empty() || download->name == "." ||
      download->name == "..") {
    return cancel();
  }
  auto pending = platform::PendingFile::create(folder);
  if (!pending) {
    std::cerr << "korrid-cloud: download not saved: " << pending.error().text << "\n";
    return cancel();
  }
  download->pending.emplace(std::move(*pending));
  if (FAILED(args->put_ResultFilePath(download->pending->path().c_str()))) {
    return cancel();
  }
  operation->add_StateChanged(
      make_callback<ICoreWebView2StateChangedEventHandler, ICoreWebView2DownloadOperation*, IUnknown*>(
          IID_ICoreWebView2StateChangedEventHandler, "download state",
          [download](ICoreWebView2DownloadOperation* sender, IUnknown*) {
            on_state_changed(*download, sender);
            return S_OK;
          }).get(),
      &download->token);
  if (download->progress) {
    operation->add_BytesReceivedChanged(
        make_callback<ICoreWebView2BytesReceivedChangedEventHandler, ICoreWebView2DownloadOperation*,
                      IUnknown*>(IID_ICoreWebView2BytesReceivedChangedEventHandler, "download progress",
                                 [download](ICoreWebView2DownloadOperation* sender, IUnknown*) {
                                   report_progress(*download, sender, false);
                                   return S_OK;
                                 }).get(),
        &download->bytes_token);
    report_progress(*download, operation.get(), false);
  }
  if (for_download) {
    ShowWindow(entry->hwnd, SW_HIDE);
    download->close_window = entry->serial;
  }
  return S_OK;
}

void install_download_handling(Runtime& runtime, WindowEntry& entry) {
  auto view4 = entry.view.query<ICoreWebView2_4>(IID_ICoreWebView2_4);
  if (!view4) {
    std::cerr << "korrid-cloud: the web engine of window " << entry.label
              << " reports no downloads; they are not saved\n";
    return;
  }
  std::weak_ptr<Runtime> weak = runtime.self;
  std::string label = entry.label;
  EventRegistrationToken token{};
  view4->add_DownloadStarting(
      make_callback<ICoreWebView2DownloadStartingEventHandler, ICoreWebView2*,
                    ICoreWebView2DownloadStartingEventArgs*>(
          IID_ICoreWebView2DownloadStartingEventHandler, "download",
          [weak, label](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
            auto rt = weak.lock();
            if (rt) return on_download_starting(*rt, label, args);
            if (args) args->put_Cancel(TRUE);
            return S_OK;
          }).get(),
      &token);
}

}  // namespace korrid::shell::win32

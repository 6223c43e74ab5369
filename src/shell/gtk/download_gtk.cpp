// Downloads of the windows' web views, carried out as their download hook
// decides, without ever losing a file that is already there.
//
// Measured on WebKitGTK 2.50: given a destination that already exists, the
// download fails and WebKit deletes the file that was there. So WebKit is
// never given the hook's destination: it writes into a private place in the
// chosen folder (platform::PendingFile), and the finished file is moved to
// its name, or the first free alternative, without replacing anything.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/trampoline.h"
#include "platform/file_commit.h"
#include "shell/window.h"
#include "url/url.h"
#include "download_check.h"
#include "gtk/runtime.h"

namespace korrid::shell::gtk {

namespace {

// Names tried after the hook's own before the download gives up.
constexpr unsigned kMaxAlternatives = 9999;

struct DownloadState {
  std::weak_ptr<Runtime> runtime;
  std::string label;
  // Taken when the download starts: the window may be gone when it ends.
  DownloadHook hook;
  DownloadProgressHook progress;
  std::optional<url::Url> url;
  std::optional<platform::PendingFile> pending;
  std::filesystem::path name;
  std::function<std::filesystem::path(unsigned)> alternative;
  bool failed = false;
  bool reported = false;
  bool ended = false;
};

WindowEntry* entry_for_view(Runtime& runtime, WebKitWebView* view) {
  for (auto& [label, entry] : runtime.windows)
    if (entry->view == view) return entry.get();
  return nullptr;
}

std::optional<url::Url> download_url(WebKitDownload* download) {
  const char* uri = nullptr;
  if (WebKitURIResponse* response = webkit_download_get_response(download))
    uri = webkit_uri_response_get_uri(response);
  if (!uri || !*uri) uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  auto parsed = url::parse(uri ? uri : "");
  if (!parsed) return std::nullopt;
  return *parsed;
}

bool call_hook(DownloadState& state, std::variant<DownloadRequested*, const DownloadFinished*> event) {
  auto runtime = state.runtime.lock();
  if (!runtime || !state.hook) return false;
  Window window(runtime->handle(), state.label);
  return state.hook(window, event);
}

void report(DownloadState& state, std::optional<std::filesystem::path> path) {
  if (state.reported || !state.url) return;
  state.reported = true;
  DownloadFinished finished{.url = *state.url, .path = std::move(path), .success = false};
  finished.success = finished.path.has_value();
  call_hook(state, &finished);
}

// The state's address tells the download apart from the others under way:
// it ends, and says so, before the state is freed.
void report_progress(DownloadState& state, WebKitDownload* download, bool ended) {
  if (state.ended || !state.progress) return;
  state.ended = ended;
  DownloadProgress progress{.id = reinterpret_cast<std::uintptr_t>(&state),
                            .received = 0,
                            .expected = std::nullopt,
                            .ended = ended};
  if (download) {
    progress.received = webkit_download_get_received_data_length(download);
    if (WebKitURIResponse* response = webkit_download_get_response(download))
      if (guint64 length = webkit_uri_response_get_content_length(response))
        progress.expected = length;
  }
  state.progress(progress);
}

extern "C" void on_received_data(WebKitDownload* download, guint64, gpointer data) {
  trampoline("received-data", [&] {
    report_progress(*static_cast<DownloadState*>(data), download, false);
  });
}

// Connected after on_finished, so the file is in place when the end is told.
extern "C" void on_ended(WebKitDownload* download, gpointer data) {
  trampoline("finished", [&] {
    report_progress(*static_cast<DownloadState*>(data), download, true);
  });
}

// True once the download goes to a private path of ours.
bool place(DownloadState& state, WebKitDownload* download, const gchar* suggested) {
  if (auto url = download_url(download)) state.url = std::move(url);
  if (!state.url) return false;
  DownloadRequested request{.url = *state.url,
                            .destination = std::filesystem::path(suggested ? suggested : ""),
                            .alternative = {}};
  bool proceed = call_hook(state, &request);
  auto folder = request.destination.parent_path();
  state.name = request.destination.filename();
  state.alternative = std::move(request.alternative);
  if (!proceed || folder.empty() || state.name.empty() || state.name == "." || state.name == "..")
    return false;
  auto pending = platform::PendingFile::create(folder);
  if (!pending) {
    std::cerr << "korrid-cloud: download not saved: " << pending.error().text << "\n";
    return false;
  }
  state.pending.emplace(std::move(*pending));
  GCharPtr uri(g_filename_to_uri(state.pending->path().c_str(), nullptr, nullptr));
  if (!uri) return false;
  // The private path does not exist yet; should anything appear there, the
  // download is to fail rather than write over it.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri.get());
  return true;
}

extern "C" gboolean on_decide_destination(WebKitDownload* download, gchar* suggested,
                                          gpointer data) {
  // Whatever keeps it from a path of ours, an exception included, cancels
  // it: the engine's own choice could replace a file.
  if (!trampoline("decide-destination", false,
                  [&] { return place(*static_cast<DownloadState*>(data), download, suggested); }))
    webkit_download_cancel(download);
  return TRUE;
}

extern "C" void on_failed(WebKitDownload*, GError*, gpointer data) {
  trampoline("failed", [&] {
    auto& state = *static_cast<DownloadState*>(data);
    state.failed = true;
    if (state.pending) state.pending->discard();
  });
}

// What the response framed its body with and what the engine wrote.
ReceivedBody received_body(WebKitDownload* download) {
  ReceivedBody body{.received = webkit_download_get_received_data_length(download),
                    .announced = std::nullopt,
                    .encoded = false};
  WebKitURIResponse* response = webkit_download_get_response(download);
  SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
  if (!headers) return body;
  // libsoup's own reading of the framing: a Content-Length beside a chunked
  // Transfer-Encoding does not count.
  if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH)
    body.announced = static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));
  const char* coding = soup_message_headers_get_one(headers, "Content-Encoding");
  body.encoded = coding && *coding && g_ascii_strcasecmp(coding, "identity") != 0;
  return body;
}

void finish(WebKitDownload* download, gpointer data) {
  auto& state = *static_cast<DownloadState*>(data);
  if (!state.failed && !body_is_complete(received_body(download))) state.failed = true;
  // WebKit signals "finished" after "failed" as well.
  if (state.failed || !state.pending) {
    if (state.pending) state.pending->discard();
    report(state, std::nullopt);
    return;
  }
  auto saved = state.pending->publish([&](unsigned n) -> std::optional<std::filesystem::path> {
    if (n == 0) return state.name;
    if (!state.alternative || n > kMaxAlternatives) return std::nullopt;
    // A name the hook fails to give is none: the download is not saved.
    auto name = trampoline_result("the download-name hook", [&] { return state.alternative(n); });
    if (!name) return std::nullopt;
    return std::move(*name);
  });
  if (!saved) {
    std::cerr << "korrid-cloud: download not saved: " << saved.error().text << "\n";
    state.pending->discard();
    report(state, std::nullopt);
    return;
  }
  report(state, *saved);
}

extern "C" void on_finished(WebKitDownload* download, gpointer data) {
  trampoline("finished", [&] { finish(download, data); });
}

extern "C" void free_download_state(gpointer data) {
  std::unique_ptr<DownloadState> state(static_cast<DownloadState*>(data));
  trampoline("the download's end", [&] { report_progress(*state, nullptr, true); });
}

// True once the download is ours to place.
bool take(Runtime& runtime, WebKitDownload* download) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  WindowEntry* entry = view ? entry_for_view(runtime, view) : nullptr;
  if (!entry || !entry->settings.on_download) return false;
  auto state = std::make_unique<DownloadState>(DownloadState{.runtime = runtime.self,
                                                             .label = entry->label,
                                                             .hook = entry->settings.on_download,
                                                             .progress = entry->settings.on_download_progress,
                                                             .url = download_url(download),
                                                             .pending = std::nullopt,
                                                             .name = {},
                                                             .alternative = {}});
  DownloadState* placed = state.get();
  g_object_set_data_full(G_OBJECT(download), "korrid-download", state.release(), &free_download_state);
  g_signal_connect(download, "decide-destination", G_CALLBACK(&on_decide_destination), placed);
  g_signal_connect(download, "failed", G_CALLBACK(&on_failed), placed);
  g_signal_connect(download, "finished", G_CALLBACK(&on_finished), placed);
  g_signal_connect(download, "received-data", G_CALLBACK(&on_received_data), placed);
  g_signal_connect(download, "finished", G_CALLBACK(&on_ended), placed);
  report_progress(*placed, download, false);
  // The window was opened for this download alone; the download does not
  // need it.
  if (entry->awaiting_page) close_window_later(runtime, entry->label);
  return true;
}

extern "C" void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  // Nobody decides where it goes, and WebKit's own choice could replace a
  // file: such a download is not saved.
  if (!trampoline("download-started", false, [&] { return take(*static_cast<Runtime*>(data), download); }))
    webkit_download_cancel(download);
}

}  // namespace

void install_download_handling(Runtime& runtime) {
  g_signal_connect(runtime.web_context.get(), "download-started",
                   G_CALLBACK(&on_download_started), &runtime);
}

}  // namespace korrid::shell::gtk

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
#include <memory>
#include <optional>

#include "base/trampoline.h"
#include "shell/window.h"
#include "url/url.h"
#include "download_check.h"
#include "download_hook.h"
#include "gtk/runtime.h"

namespace korrid::shell::gtk {

namespace {

struct DownloadState {
  HookedDownload hooked;
  bool failed = false;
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

void report_progress(DownloadState& state, WebKitDownload* download, bool ended) {
  std::uint64_t received = 0;
  std::optional<std::uint64_t> expected;
  if (download) {
    received = webkit_download_get_received_data_length(download);
    if (WebKitURIResponse* response = webkit_download_get_response(download))
      if (guint64 length = webkit_uri_response_get_content_length(response)) expected = length;
  }
  state.hooked.report_progress(received, expected, ended);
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
  if (auto url = download_url(download)) state.hooked.set_url(std::move(*url));
  auto path = state.hooked.place(std::filesystem::path(suggested ? suggested : ""));
  if (!path) return false;
  GCharPtr uri(g_filename_to_uri(path->c_str(), nullptr, nullptr));
  if (!uri) return false;
  // The private path does not exist yet; should anything appear there, the
  // download is to fail rather than write over it.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri.get());
  return true;
}

extern "C" gboolean on_decide_destination(WebKitDownload* download, gchar* suggested,
                                          gpointer data) {
  return trampoline("decide-destination", TRUE, [&] {
    // Whatever keeps it from a path of ours, an exception included, cancels
    // it: the engine's own choice could replace a file.
    auto& state = *static_cast<DownloadState*>(data);
    auto placed = trampoline_result("placing a download", [&] { return place(state, download, suggested); });
    if (!placed || !*placed) webkit_download_cancel(download);
    return TRUE;
  });
}

extern "C" void on_failed(WebKitDownload*, GError*, gpointer data) {
  trampoline("failed", [&] {
    auto& state = *static_cast<DownloadState*>(data);
    state.failed = true;
    state.hooked.abandon();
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

// WebKit signals "finished" after "failed" as well.
void finish(WebKitDownload* download, gpointer data) {
  auto& state = *static_cast<DownloadState*>(data);
  state.hooked.finish(!state.failed && body_is_complete(received_body(download)));
}

extern "C" void on_finished(WebKitDownload* download, gpointer data) {
  trampoline("finished", [&] { finish(download, data); });
}

extern "C" void free_download_state(gpointer data) {
  trampoline("the download's end", [&] {
    std::unique_ptr<DownloadState> state(static_cast<DownloadState*>(data));
    report_progress(*state, nullptr, true);
    // What was not published goes here, where a failure is dropped; left to
    // the destructor, the same file-system work would end the process.
    state->hooked.abandon();
  });
}

// True once the download is ours to place.
bool take(Runtime& runtime, WebKitDownload* download) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  WindowEntry* entry = view ? entry_for_view(runtime, view) : nullptr;
  if (!entry || !entry->settings.on_download) return false;
  std::unique_ptr<DownloadState> state(new DownloadState{
      .hooked = HookedDownload(runtime.self, entry->label, entry->settings.on_download,
                               entry->settings.on_download_progress, download_url(download)),
      .failed = false});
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
  trampoline("download-started", [&] {
    // Nobody decides where it goes, and WebKit's own choice could replace a
    // file: such a download is not saved.
    auto& runtime = *static_cast<Runtime*>(data);
    auto taken = trampoline_result("taking a download", [&] { return take(runtime, download); });
    if (!taken || !*taken) webkit_download_cancel(download);
  });
}

}  // namespace

void install_download_handling(Runtime& runtime) {
  g_signal_connect(runtime.web_context.get(), "download-started",
                   G_CALLBACK(&on_download_started), &runtime);
}

}  // namespace korrid::shell::gtk

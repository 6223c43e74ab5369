/*
 * Carries one download through the window's hooks: place() asks the download hook for a
 * destination and opens a pending file in its folder, the engine writes it, and finish() publishes
 * or discards that file before report() tells the hook the outcome once. Progress goes to its own
 * hook, separately, until a report marks the end.
 */
#include "download_hook.h"

#include <iostream>
#include <utility>
#include <variant>

#include "base/trampoline.h"
#include "shell/app.h"
#include "access.h"

namespace korrid::shell {

namespace {

// Names tried after the hook's own before the download gives up.
constexpr unsigned kMaxAlternatives = 9999;

}  // namespace

HookedDownload::HookedDownload(std::weak_ptr<Runtime> runtime, std::string label, DownloadHook hook,
                               DownloadProgressHook progress, std::optional<url::Url> url)
    : runtime_(std::move(runtime)),
      label_(std::move(label)),
      hook_(std::move(hook)),
      progress_(std::move(progress)),
      url_(std::move(url)) {}

// A hook that throws says no.
bool HookedDownload::ask(std::variant<DownloadRequested*, const DownloadFinished*> event) {
  auto runtime = runtime_.lock();
  // A runtime already gone, or no hook, counts as a refusal, so place() cancels the download and
  // the finish report reaches nobody.
  if (!runtime || !hook_) return false;
  Window window = Access::window(Access::handle(std::move(runtime)), label_);
  return trampoline("the download hook", false, [&] { return hook_(window, event); });
}

void HookedDownload::report(std::optional<std::filesystem::path> path) {
  // Without an address the hook was never asked where to save; reported_ keeps any later finish
  // from telling it a second time.
  if (reported_ || !url_) return;
  reported_ = true;
  DownloadFinished finished{.path = std::move(path), .success = false};
  finished.success = finished.path.has_value();
  ask(&finished);
}

std::optional<std::filesystem::path> HookedDownload::place(const std::filesystem::path& proposed) {
  if (!url_) return std::nullopt;
  DownloadRequested request{.url = *url_, .destination = proposed, .alternative = {}};
  bool proceed = ask(&request);
  auto folder = request.destination.parent_path();
  name_ = request.destination.filename();
  alternative_ = std::move(request.alternative);
  // The hook's answer is kept even on refusal; a destination with no folder, or whose last part is
  // empty, "." or "..", names no file to create, so it cancels too.
  if (!proceed || folder.empty() || name_.empty() || name_ == "." || name_ == "..") return std::nullopt;
  auto pending = platform::PendingFile::create(folder);
  if (!pending) {
    std::cerr << "korrid-cloud: download not saved: " << pending.error().text << "\n";
    return std::nullopt;
  }
  pending_.emplace(std::move(*pending));
  return pending_->path();
}

void HookedDownload::finish(bool whole) {
  if (!whole || !pending_) {
    if (pending_) pending_->discard();
    report(std::nullopt);
    return;
  }
  auto saved = pending_->publish([&](unsigned n) -> std::optional<std::filesystem::path> {
    // n = 0 gives the hook's own name; each later n asks the alternative hook, and with no such
    // hook or past kMaxAlternatives the answer is none.
    if (n == 0) return name_;
    if (!alternative_ || n > kMaxAlternatives) return std::nullopt;
    // A name the hook fails to give is none: the download is not saved.
    auto name = trampoline_result("the download-name hook", [&] { return alternative_(n); });
    if (!name) return std::nullopt;
    return std::move(*name);
  });
  if (!saved) {
    std::cerr << "korrid-cloud: download not saved: " << saved.error().text << "\n";
    pending_->discard();
    report(std::nullopt);
    return;
  }
  report(*saved);
}

void HookedDownload::report_progress(std::uint64_t received, std::optional<std::uint64_t> expected,
                                     bool ended) {
  if (ended_ || !progress_) return;
  // Once a report with ended set has gone out, ended_ silences every later one, so the hook hears
  // of the end once.
  ended_ = ended;
  DownloadProgress progress{.id = reinterpret_cast<std::uintptr_t>(this),
                            .received = received,
                            .expected = expected,
                            .ended = ended};
  trampoline("the download progress hook", [&] { progress_(progress); });
}

}  // namespace korrid::shell

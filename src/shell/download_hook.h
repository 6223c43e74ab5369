// A download of a window's web view, carried out as the window's download
// hook decides, the same whatever the engine: the hook is asked where it
// goes, the engine writes a private file in that folder (the engine is
// never given a path where a file may be, as engines replace it), and the
// finished file gets the hook's name, or the first free alternative,
// without anything there being replaced. The backend adds what its engine
// reports and how it is told where to write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/file_commit.h"
#include "shell/window.h"
#include "url/url.h"

namespace korrid::shell {

struct Runtime;

class HookedDownload {
 public:
  // The hooks are taken when the download starts: the window may be gone
  // when it ends.
  HookedDownload(std::weak_ptr<Runtime> runtime, std::string label, DownloadHook hook,
                 DownloadProgressHook progress, std::optional<url::Url> url);
  HookedDownload(const HookedDownload&) = delete;
  HookedDownload& operator=(const HookedDownload&) = delete;

  // The address the download comes from, as the engine now says it.
  void set_url(url::Url url) { url_ = std::move(url); }

  // Asks the hook where the download goes, the engine proposing
  // `proposed`. Gives the private path the engine is to write, none when
  // the download is not to be saved (it is to be cancelled then).
  std::optional<std::filesystem::path> place(const std::filesystem::path& proposed);

  // The engine stopped on an error: what it wrote goes at once.
  void abandon() {
    if (pending_) pending_->discard();
  }

  // Once the engine has stopped writing; `whole` when it finished and the
  // body arrived whole. The file goes to its name or is discarded, and the
  // hook is told which, at most once whatever the engine reports after.
  void finish(bool whole);

  // Tells the progress hook how far the download has come, until it has
  // said the download ended. The download's address tells it apart from the
  // others under way: it says it has ended before it is freed.
  void report_progress(std::uint64_t received, std::optional<std::uint64_t> expected, bool ended);
  bool reports_progress() const { return static_cast<bool>(progress_); }

 private:
  bool ask(std::variant<DownloadRequested*, const DownloadFinished*> event);
  void report(std::optional<std::filesystem::path> path);

  std::weak_ptr<Runtime> runtime_;
  std::string label_;
  DownloadHook hook_;
  DownloadProgressHook progress_;
  std::optional<url::Url> url_;
  std::optional<platform::PendingFile> pending_;
  std::filesystem::path name_;
  std::function<std::filesystem::path(unsigned)> alternative_;
  bool reported_ = false;
  bool ended_ = false;
};

}  // namespace korrid::shell
